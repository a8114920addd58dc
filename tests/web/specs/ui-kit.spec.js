'use strict';
// The UI kit's feedback and form helpers in the page: modals that run one
// action at a time and keep the dialog on failure, toasts and their timing,
// fields, boxes, mathematics with KaTeX's trust off, and the dark skin.
const { test, expect } = require('../support/fixtures');
const { pauseClockAhead } = require('../support/flows');

test.describe('UI kit', () => {
  test.beforeEach(async ({ app }) => {
    await app.open('#/login');
    await app.appReady(1);
  });

  test('a modal action runs once at a time; a failure keeps the dialog and says why', async ({ app }) => {
    const page = app.page;
    await page.evaluate(async () => {
      const { modal } = await import('/js/ui.js');
      window.__runs = 0;
      window.__mode = 'reject-string';
      modal({
        title: '<b>标题</b>',
        body: '正文 <i>文本</i>',
        actions: [{
          label: '保存',
          kind: 'primary',
          onClick: async () => {
            window.__runs += 1;
            // The test lets the action finish once it has tried again.
            await new Promise((r) => { window.__finish = r; });
            if (window.__mode === 'reject-string') throw '<b>不能保存</b>';
            if (window.__mode === 'throw-error') throw new Error('出错了');
          },
        }],
      });
    });
    const mask = page.locator('.modal-mask');
    await expect(mask).toHaveClass(/show/);
    await expect(mask.locator('h3')).toHaveText('<b>标题</b>');
    await expect(mask.locator('.modal-text')).toHaveText('正文 <i>文本</i>');
    await expect(mask.locator('.modal-actions button')).toHaveText(['取消', '保存']);
    await expect(mask.locator('.modal-actions .btn.primary')).toHaveText('保存');

    const save = mask.getByRole('button', { name: '保存' });
    await save.click();
    await save.click();
    await save.press('Enter');
    expect(await page.evaluate(() => window.__runs)).toBe(1);
    await page.evaluate(() => window.__finish());
    await expect(page.locator('#toasts .toast.error')).toHaveText('<b>不能保存</b>');
    expect(await page.evaluate(() => window.__runs)).toBe(1);
    await expect(mask).toBeVisible();

    await page.evaluate(() => { window.__mode = 'throw-error'; });
    await save.click();
    await expect.poll(() => page.evaluate(() => window.__runs)).toBe(2);
    await page.evaluate(() => window.__finish());
    await expect(page.locator('#toasts .toast.error').last()).toHaveText('出错了');
    await expect(mask).toBeVisible();

    await page.evaluate(() => { window.__mode = 'ok'; });
    await save.click();
    await expect.poll(() => page.evaluate(() => window.__runs)).toBe(3);
    await page.evaluate(() => window.__finish());
    await expect(mask).toHaveCount(0);
    expect(await page.evaluate(() => window.__runs)).toBe(3);
  });

  test('cancel always closes, and neither Escape nor a click outside does', async ({ app }) => {
    const page = app.page;
    await page.evaluate(async () => {
      const { confirmModal } = await import('/js/ui.js');
      confirmModal('删除事件', '确定？', () => new Promise(() => {}), '删除', 'danger');
    });
    const mask = page.locator('.modal-mask');
    await expect(mask).toHaveClass(/show/);
    await expect(mask.locator('.btn.danger')).toHaveText('删除');
    await page.keyboard.press('Escape');
    await mask.click({ position: { x: 5, y: 5 } });
    await expect(mask).toBeVisible();
    await mask.getByRole('button', { name: '删除' }).click();
    await mask.getByRole('button', { name: '取消' }).click();
    await expect(mask).toHaveCount(0);
  });

  test('a dialog keeps the keyboard: it starts in the dialog, Tab and Shift+Tab go round, and it returns where it was', async ({ app }) => {
    const page = app.page;
    await expect(page.locator('.login-card')).toBeVisible();
    const name = page.getByPlaceholder('用户名 / 手机号');
    await name.focus();
    // Where the focus is: "dialog" (the dialog itself), a button's text, or
    // what it is outside every dialog.
    const focused = () => page.evaluate(() => {
      const a = document.activeElement;
      const dialogs = [...document.querySelectorAll('.modal-mask .modal')];
      const top = dialogs[dialogs.length - 1];
      if (!top || !top.contains(a)) return `outside:${a ? a.tagName.toLowerCase() + (a.placeholder ? `:${a.placeholder}` : '') : 'none'}`;
      return a === top ? 'dialog' : a.textContent;
    });
    const open = (title) => page.evaluate(async (t) => {
      const { confirmModal } = await import('/js/ui.js');
      confirmModal(t, '确定吗？', () => {}, '删除', 'danger');
    }, title);

    await open('删除事件');
    await expect(page.locator('.modal-mask')).toHaveClass(/show/);
    // A confirmation takes the focus, on itself: Enter confirms nothing yet.
    expect(await focused()).toBe('dialog');
    const steps = [
      ['Tab', '取消'], ['Tab', '删除'], ['Tab', '取消'], ['Tab', '删除'],
      ['Shift+Tab', '取消'], ['Shift+Tab', '删除'], ['Shift+Tab', '取消'],
    ];
    for (const [key, expected] of steps) {
      await page.keyboard.press(key);
      expect(await focused(), `${key} to ${expected}`).toBe(expected);
    }
    // A page behind that takes the focus, or a click on the mask, gives it
    // back to the dialog.
    await page.evaluate(() => document.querySelector('.login-card input').focus());
    expect(await focused()).toBe('dialog');
    await page.locator('.modal-mask').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Shift+Tab');
    expect(await focused()).toBe('删除');

    // A second dialog over the first has the keyboard until it closes;
    // then the first has it again.
    await open('再次确认');
    expect(await focused()).toBe('dialog');
    for (const expected of ['取消', '删除', '取消']) {
      await page.keyboard.press('Tab');
      expect(await focused()).toBe(expected);
    }
    await page.keyboard.press('Enter');
    await expect(page.locator('.modal-mask', { hasText: '再次确认' })).toHaveCount(0);
    expect(await focused()).toBe('dialog');
    await page.keyboard.press('Tab');
    expect(await focused()).toBe('取消');
    await page.keyboard.press('Enter');
    await expect(page.locator('.modal-mask')).toHaveCount(0);
    // Back in the field the user was typing in.
    expect(await focused()).toBe('outside:input:用户名 / 手机号');
    await page.keyboard.press('Tab');
    expect(await focused()).toMatch(/^outside:/);
  });

  test('toasts fade after 3200 ms and leave 520 ms later, never merged', async ({ app }) => {
    const page = app.page;
    await page.clock.install();
    await pauseClockAhead(page);
    await page.evaluate(async () => {
      const { toast, toastOk, toastErr } = await import('/js/ui.js');
      toast('同样的话'); toast('同样的话'); toastOk('好'); toastErr('<b>坏</b>');
    });
    const all = page.locator('#toasts .toast');
    await expect(all).toHaveCount(4);
    expect(await all.evaluateAll((ts) => ts.map((t) => t.className))).toEqual(['toast info', 'toast info', 'toast ok', 'toast error']);
    await expect(all.last()).toHaveText('<b>坏</b>');
    await page.clock.runFor(3100);
    expect(await page.locator('#toasts .toast.out').count()).toBe(0);
    await page.clock.runFor(200);
    await expect(page.locator('#toasts .toast.out')).toHaveCount(4);
    await page.clock.runFor(600);
    await expect(all).toHaveCount(0);
  });

  test('fields, boxes and the loading scene', async ({ app }) => {
    const page = app.page;
    const out = await page.evaluate(async () => {
      const ui = await import('/js/ui.js');
      const seen = [];
      const f = ui.field('标题', '', { oninput: (v) => seen.push(v) });
      document.body.append(f);
      f.input.value = 'abc';
      f.input.dispatchEvent(new Event('input'));
      const filledAfterInput = f.classList.contains('filled');
      f.input.value = '';
      f.input.dispatchEvent(new Event('blur'));
      const filledAfterClear = f.classList.contains('filled');
      const area = ui.field('描述', '已有', { textarea: true });
      const retries = [];
      const err = ui.errorBox(undefined, () => retries.push('retry'), { onBack: () => retries.push('back') });
      err.querySelectorAll('button').forEach((b) => b.click());
      return {
        seen, filledAfterInput, filledAfterClear,
        area: [area.input.tagName, area.classList.contains('filled'), area.input.value],
        err: [err.querySelector('.error-text').textContent, [...err.querySelectorAll('button')].map((b) => b.textContent), retries],
        errText: ui.errorBox('<b>x</b>', () => {}).querySelector('.error-text').textContent,
        empty: [ui.emptyBox('没有', '稍后再来').textContent, ui.emptyBox('没有').children.length],
        loading: ui.loadingBox().textContent,
        scene: (() => { const s = ui.loadingScene('<b>加载</b>'); return [s.className, s.querySelector('.ls-text').textContent, s.querySelectorAll('b').length]; })(),
        chip: ui.chip('标签', 'mint').className,
        banner: ui.banner('error', '<i>坏</i>').outerHTML,
        botanical: [ui.botanical('leaf').getAttribute('viewBox'), ui.botanical('nope').querySelectorAll('*').length, ui.botanical().querySelectorAll('*').length],
      };
    });
    expect(out.seen).toEqual(['abc']);
    expect(out.filledAfterInput).toBe(true);
    expect(out.filledAfterClear).toBe(false);
    expect(out.area).toEqual(['TEXTAREA', true, '已有']);
    expect(out.err).toEqual(['⚠ 未知错误（详见开发者控制台）', ['↻ 重试', '返回'], ['retry', 'back']]);
    expect(out.errText).toBe('⚠ <b>x</b>');
    expect(out.empty).toEqual(['没有稍后再来', 1]);
    expect(out.loading).toBe('正在加载…');
    expect(out.scene).toEqual(['load-scene', '<b>加载</b>', 0]);
    expect(out.chip).toBe('chip mint');
    expect(out.banner).toBe('<div class="banner error">&lt;i&gt;坏&lt;/i&gt;</div>');
    expect(out.botanical[0]).toBe('0 0 120 140');
    expect(out.botanical[1]).toBe(out.botanical[2]);
  });

  test('mathematics renders with KaTeX, and TeX cannot make links or classes', async ({ app }) => {
    const out = await app.page.evaluate(async () => {
      const { renderMathIn } = await import('/js/ui.js');
      const box = document.createElement('div');
      box.textContent = '行内 $x^2$ 和 $$\\frac{a}{b}$$ 以及 $\\href{javascript:alert(1)}{点我}$ $\\htmlClass{evil}{y}$ $\\ce{H2O}$ $\\frac{$';
      document.body.append(box);
      renderMathIn(box);
      renderMathIn(null);
      return {
        inline: box.querySelectorAll('.katex').length,
        display: box.querySelectorAll('.katex-display').length,
        links: box.querySelectorAll('a').length,
        evil: box.querySelectorAll('.evil').length,
        chem: box.textContent.includes('H'),
      };
    });
    expect(out.inline).toBeGreaterThanOrEqual(4);
    expect(out.display).toBe(1);
    expect(out.links).toBe(0);
    expect(out.evil).toBe(0);
    expect(out.chem).toBe(true);
  });

  test('the linen texture is one 3 px tile of a horizontal and a vertical line', async ({ app }) => {
    const linen = await app.page.evaluate(() => {
      const s = getComputedStyle(document.body, '::after');
      return { image: s.backgroundImage, size: s.backgroundSize, repeat: s.backgroundRepeat, position: s.position, events: s.pointerEvents };
    });
    // A small tile repeated by the background, not a gradient repeated
    // across the window, which WebKitGTK paints with seams every 512 px.
    expect(linen.size.split(/,\s*/)).toEqual(['3px 3px', '3px 3px']);
    expect(linen.repeat.split(/,\s*/)).toEqual(['repeat', 'repeat']);
    expect(linen.image).not.toContain('repeating');
    // Transparent for 2 px, then a 1 px line: 3.5 % across, 3 % down.
    const layers = linen.image.split(/,\s*(?=linear-gradient)/);
    expect(layers).toHaveLength(2);
    expect(layers[0]).toMatch(/^linear-gradient\(0deg, (transparent|rgba\(0, 0, 0, 0\)) 0px, (transparent|rgba\(0, 0, 0, 0\)) 2px, rgba\(212, 212, 207, 0\.035\) 2px, rgba\(212, 212, 207, 0\.035\) 3px\)$/);
    expect(layers[1]).toMatch(/^linear-gradient\(90deg, (transparent|rgba\(0, 0, 0, 0\)) 0px, (transparent|rgba\(0, 0, 0, 0\)) 2px, rgba\(212, 212, 207, 0\.03\) 2px, rgba\(212, 212, 207, 0\.03\) 3px\)$/);
    expect([linen.position, linen.events]).toEqual(['fixed', 'none']);
  });

  test('when the element under a still pointer goes, the web view is made to look again', async ({ app }) => {
    const page = app.page;
    // The web view looks again at what is under the pointer when a box under
    // it scrolls: count the scrolls of the kit's probe.
    await page.evaluate(() => {
      window.__rechecks = 0;
      document.addEventListener('scroll', (e) => { if (e.target.id === 'velmor-hover-probe') window.__rechecks += 1; }, true);
      const box = (title, top) => Object.assign(document.createElement('div'), {
        title, style: `position:fixed;left:200px;top:${top}px;width:300px;height:80px;background:#ddd;z-index:50`,
      });
      window.__card = box('点击预览试卷', 200);
      window.__other = box('别处', 400);
      document.body.append(window.__card, window.__other);
    });
    const rechecks = () => page.evaluate(() => window.__rechecks);
    await page.mouse.move(300, 240);
    // Another element goes, or the one under the pointer changes inside:
    // nothing to look at again.
    await page.evaluate(() => { window.__other.remove(); window.__card.textContent = '新的文字'; });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    expect(await rechecks()).toBe(0);
    // A page swap takes the element under the pointer away.
    await page.evaluate(() => { window.__card.remove(); });
    await expect.poll(rechecks).toBe(1);
    const probe = await page.locator('#velmor-hover-probe').evaluate((p) => {
      const s = getComputedStyle(p);
      return [s.position, s.pointerEvents, s.visibility, p.scrollTop, p.getAttribute('aria-hidden'), p.getBoundingClientRect().width];
    });
    expect(probe).toEqual(['fixed', 'none', 'visible', 0, 'true', 1280]);
    // Once: the new element under the pointer is the next to watch.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    expect(await rechecks()).toBe(1);
  });

  test('a dialog that opens over the element under the pointer makes the web view look again', async ({ app }) => {
    const page = app.page;
    await page.evaluate(() => {
      window.__rechecks = 0;
      document.addEventListener('scroll', (e) => { if (e.target.id === 'velmor-hover-probe') window.__rechecks += 1; }, true);
      const card = Object.assign(document.createElement('div'), {
        title: '付费试卷，购买后可预览与作答', style: 'position:fixed;left:200px;top:200px;width:300px;height:80px;background:#ddd;z-index:50',
      });
      document.body.append(card);
    });
    const rechecks = () => page.evaluate(() => window.__rechecks);
    // The pointer rests on the card, whose tooltip shows, when the card
    // opens a dialog over itself.
    await page.mouse.move(300, 240);
    await page.evaluate(async () => {
      const { confirmModal } = await import('/js/ui.js');
      confirmModal('确认购买', '价格：¥9.90', () => {}, '确认支付');
    });
    await expect.poll(rechecks).toBe(1);
    await expect(page.locator('.modal-mask')).toHaveClass(/show/);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    expect(await rechecks()).toBe(1);
  });

  test('the dark skin recolours the components without a reload', async ({ app }) => {
    const colours = () => app.page.evaluate(() => {
      const probe = (cls, tag = 'div') => { const e = document.createElement(tag); e.className = cls; document.body.append(e); const s = getComputedStyle(e); const c = [s.color, s.backgroundColor]; e.remove(); return c; };
      return { card: probe('card'), btn: probe('btn', 'button'), primary: probe('btn primary', 'button'), body: getComputedStyle(document.body).backgroundColor };
    });
    const light = await colours();
    await app.page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
    // Reduced motion still lets colours change over 0.01 ms, on the next frames.
    await expect.poll(() => colours().then((c) => c.body)).toBe('rgb(28, 31, 38)');
    const dark = await colours();
    expect(light.body).toBe('rgb(247, 244, 238)');
    expect(dark.body).toBe('rgb(28, 31, 38)');
    for (const key of ['card', 'btn', 'primary']) expect(dark[key], key).not.toEqual(light[key]);
  });
});
