'use strict';
// The simulated exam's booklet on the page: pictures and mathematics on the
// paper, spreads and their end mark, the time panel beside the paper, and
// texts from the service that carry mark-up. The layout's arithmetic runs
// in Node (tests/unit/booklet-layout.test.mjs).
const { test, expect } = require('../support/fixtures');
const { openMock, block } = require('../support/mock-exam');

// Every step is a round trip to a browser that draws a tilted A3 spread.
test.describe.configure({ timeout: 180000 });

// Gives the window a new size and waits until the page has had its resize
// event, whose listener of the page (added before this one) fits the paper.
async function resizeTo(page, width, height) {
  await page.evaluate(() => {
    window.__resized = new Promise((resolve) => window.addEventListener('resize', resolve, { once: true }));
  });
  await page.setViewportSize({ width, height });
  await page.evaluate(() => window.__resized);
}

test.describe('booklet', () => {
  test('alternating kinds, running numbers, a failing picture, the end mark and turning', async ({ app, service }) => {
    const page = await openMock(app, 71);
    expect(app.errors).toEqual([]);
    await expect(page.locator('.sim-top-title')).toHaveText('物理 仿真排版卷 · 仿真模拟');
    await expect(page.locator('.sim-section')).toHaveText([
      '一、单选题（本大题共 3 小题，每小题 5 分，共 15 分。在每小题给出的四个选项中，只有一项是符合题目要求的。）',
      '二、计算题（本大题共 1 小题，每小题 10 分，共 10 分。解答应写出文字说明、证明过程或演算步骤。）',
      '三、单选题（本大题共 1 小题，每小题 4 分，共 4 分。在每小题给出的四个选项中，只有一项是符合题目要求的。）',
    ]);
    await expect(page.locator('.sim-q > .sim-q-line > .sim-no')).toHaveText(['1.', '2.', '3.', '4.', '5.']);
    await expect(page.locator('.sim-head-meta')).toHaveText('（满分 29 分　　考试时间 45 分钟）');
    await expect(page.locator('.sim-head-info .sim-u')).toHaveText(['林 知行', 'demo', '']);

    // The picture that is never found ends its wait like a loaded one; the
    // path that is not text is left out.
    const pictures = page.locator('.sim-q[data-qid="2102"] img');
    await expect(pictures).toHaveCount(1);
    expect(await pictures.evaluate((img) => [img.getAttribute('src'), img.alt, img.complete, img.naturalWidth]))
      .toEqual([`${service.url}/uploads/questions/missing-figure.png`, '题目图片', true, 0]);
    expect(await page.locator('.sim-q').evaluateAll((els) => els.some((e) => e.textContent.includes('null')))).toBe(false);

    // Pages: the stem too long for any page stands alone and is cut off;
    // three pages end with the end mark on a blank right page.
    await expect(page.locator('.sim-page-foot')).toHaveText(['第 1 页　共 3 页', '第 2 页　共 3 页', '第 3 页　共 3 页', '（本面空白）']);
    const perPage = await page.locator('.sim-page').evaluateAll((pages) => pages.map((p) =>
      [...p.querySelectorAll('.sim-q')].map((q) => Number(q.dataset.qid))));
    expect(perPage).toEqual([[2101, 2102], [2103], [2104, 2105], []]);
    const cut = await page.locator('.sim-q[data-qid="2103"]').evaluate((q) => q.offsetHeight > q.parentElement.clientHeight);
    expect(cut).toBe(true);
    await expect(page.locator('.sim-page.blank .sim-end')).toHaveText('—— 全 卷 完 ——');

    // Ten options: the ninth and tenth are lettered "·"; an option with a
    // backslash and no "$" is set as mathematics, and so is "\(…\)".
    await expect(page.locator('.sim-q[data-qid="2105"] .sim-opt-letter'))
      .toHaveText(['A．', 'B．', 'C．', 'D．', 'E．', 'F．', 'G．', 'H．', '·．', '·．']);
    await expect(page.locator('.sim-q[data-qid="2105"] .sim-opt').first().locator('.katex')).toHaveCount(1);
    await expect(page.locator('.sim-q[data-qid="2105"] .sim-q-line .katex')).toHaveCount(2);

    // Turning, by the buttons and the arrow keys.
    const nav = page.locator('.sim-nav-text');
    const [prev, next] = [page.locator('.sim-nav-btn').first(), page.locator('.sim-nav-btn').last()];
    await expect(nav).toHaveText('第 1 / 2 册');
    await expect(prev).toBeDisabled();
    await expect(prev).toHaveAttribute('title', '上一册（←）');
    await expect(next).toHaveAttribute('title', '下一册（→）');
    await next.click();
    await expect(nav).toHaveText('第 2 / 2 册');
    await expect(next).toBeDisabled();
    await expect(block(page, 2104)).toBeVisible();
    await expect(block(page, 2101)).toHaveCount(0);
    await page.keyboard.press('ArrowLeft');
    await expect(nav).toHaveText('第 1 / 2 册');
    await page.keyboard.press('ArrowLeft');
    await expect(nav).toHaveText('第 1 / 2 册');
    await page.keyboard.press('ArrowRight');
    await expect(nav).toHaveText('第 2 / 2 册');
    expect(app.errors).toEqual([]);
  });

  test('a block taller than a page is cut off at the bottom of the page\'s text: the footer and the margin above it stay clear', async ({ app }) => {
    const page = await openMock(app, 71);
    const tall = block(page, 2103);
    await expect(tall).toBeVisible();
    // What lies at points of the page's bottom margin and of its footer.
    const hits = await tall.evaluate((q) => {
      const body = q.closest('.sim-page-body').getBoundingClientRect();
      const foot = q.closest('.sim-page').querySelector('.sim-page-foot').getBoundingClientRect();
      const at = (x, y) => {
        const e = document.elementFromPoint(x, y);
        return e ? (e.closest('.sim-q') ? `block ${e.closest('.sim-q').dataset.qid}` : e.className) : null;
      };
      const xs = [0.2, 0.5, 0.8].map((f) => body.left + f * body.width);
      return {
        overflows: q.getBoundingClientRect().bottom > foot.bottom,
        margin: xs.map((x) => at(x, body.bottom + 3)),
        foot: at(foot.left + foot.width / 2, foot.top + foot.height / 2),
      };
    });
    expect(hits.overflows).toBe(true);
    expect(hits.margin.filter((h) => h && h.startsWith('block'))).toEqual([]);
    expect(hits.foot).toBe('sim-page-foot');
    await page.screenshot({ path: app.screenshotPath('mock-tall-block.png') });
  });

  test('the time panel covers no text of the paper, in the smallest window and in the usual one', async ({ app }) => {
    const page = await openMock(app, 11);
    // Every block of text on the spread on view, its mark flag and its
    // footer that lies under the panel, as "class qid".
    const underPanel = () => page.evaluate(() => {
      const panel = document.querySelector('.sim-hud').getBoundingClientRect();
      const hit = (r) => r.left < panel.right && r.right > panel.left && r.top < panel.bottom && r.bottom > panel.top;
      return [...document.querySelectorAll('.sim-spread.shown :is(.sim-page-body > *, .sim-mark, .sim-page-foot)')]
        .filter((e) => hit(e.getBoundingClientRect()))
        .map((e) => `${e.className} ${e.closest('[data-qid]')?.dataset.qid ?? ''}`.trim());
    });
    for (const [width, height] of [[1024, 660], [1280, 820]]) {
      await resizeTo(page, width, height);
      for (const spread of ['第 1 / 2 册', '第 2 / 2 册']) {
        if (await page.locator('.sim-nav-text').textContent() !== spread) await page.keyboard.press('ArrowRight');
        await expect(page.locator('.sim-nav-text')).toHaveText(spread);
        await expect(page.locator('.sim-flip > *')).toHaveCount(0);
        // The right page is used up to the panel's edge: its blocks reach
        // the panel's height.
        const rightTop = await page.locator('.sim-spread.shown .sim-page.right .sim-page-body > *').first().boundingBox();
        const panel = await page.locator('.sim-hud').boundingBox();
        expect(rightTop.y, `${width} x ${height}`).toBeLessThan(panel.y + panel.height);
        await expect.poll(underPanel, `${width} x ${height}, ${spread}`).toEqual([]);
        // And the whole paper stays in the window.
        const paper = await page.locator('.sim-paper').boundingBox();
        expect(paper.x, `${width} x ${height}`).toBeGreaterThanOrEqual(0);
        expect(paper.x + paper.width, `${width} x ${height}`).toBeLessThanOrEqual(width);
        if (spread === '第 1 / 2 册') await page.screenshot({ path: app.screenshotPath(`mock-${width}x${height}.png`) });
      }
      await page.keyboard.press('ArrowLeft');
    }
  });

  test('only the first writing area of a material question shrinks; an even page count has no end mark', async ({ app }) => {
    const page = await openMock(app, 73, { start: false });
    const lines = await page.locator('textarea.sim-write').evaluateAll((areas) => areas.map((a) => [a.dataset.lines, a.style.height]));
    expect(lines[0][0] < 16).toBe(true);
    expect(Number(lines[0][0])).toBeGreaterThanOrEqual(4);
    expect(lines[0][1]).toBe(`${Number(lines[0][0]) * 28}px`);
    expect(lines.slice(1)).toEqual([['6', '168px'], ['16', '448px'], ['16', '448px'], ['16', '448px']]);
    await expect(page.locator('.sim-page-foot')).toHaveText(['第 1 页　共 4 页', '第 2 页　共 4 页', '第 3 页　共 4 页', '第 4 页　共 4 页']);
    await expect(page.locator('.sim-end')).toHaveCount(0);
    // The header went with its question's page... which the question, too
    // tall even when shrunk to its budget, leaves for a page of its own.
    const perPage = await page.locator('.sim-page').evaluateAll((pages) => pages.map((p) =>
      [...p.querySelector('.sim-page-body').children].map((c) => c.className)));
    expect(perPage).toEqual([['sim-head'], ['sim-section'], ['sim-q'], ['sim-q']]);
  });

  test('texts with mark-up stay text', async ({ app, service }) => {
    service.user('demo').full_name = '&lt;b&gt;林&lt;/b&gt;';
    const page = await openMock(app, 74);
    await expect(page.locator('.sim-top-title')).toHaveText('<b>粗体</b>标题 · 仿真模拟');
    await expect(page.locator('.sim-head-title')).toHaveText('<b>粗体</b>标题');
    await expect(page.locator('.sim-head-subject')).toHaveText('<i>x</i>');
    await expect(page.locator('.sim-head-info .sim-u').first()).toHaveText('<b>林</b>');
    await expect(page.locator('.sim-q[data-qid="2401"] .sim-stem')).toHaveText('判断 <img src=x onerror="window.__pwned=1"> 是否为文本');
    await expect(page.locator('.sim-q[data-qid="2401"] .sim-opt-text')).toHaveText(['<script>window.__pwned=2</script>', '普通']);
    await expect(page.locator('.sim-section').last()).toHaveText(/^二、<i>问答<\/i>题（/);
    await expect(page.locator('.sim-page img, .sim-page script, .sim-page b, .sim-page i, .sim-page a')).toHaveCount(0);
    // TeX from the service sets mathematics ("$$" on a line of its own) but
    // no commands that make links.
    const stem = page.locator('.sim-q[data-qid="2402"] .sim-stem');
    await expect(stem.locator('.katex-display')).toHaveCount(1);
    await expect(stem).toContainText('不是链接');
    expect(await page.evaluate(() => window.__pwned)).toBeUndefined();
  });
});
