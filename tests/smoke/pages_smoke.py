#!/usr/bin/env python3
"""A tour of the real client's pages, as a user sees them, with a picture of
each in the build folder.

  pages_smoke.py --build <build folder> --node <node executable>

The client starts signed in at the fake exam service (tour_service.js), with
its data in a folder the user chose earlier and a few plugins installed. One
of them, the tour plugin, asks the service which step to show next, shows it,
waits until nothing on the page moves and reports what the test needs; the
test then takes the main window's picture:

  client-shell-1024.png      the shell at the smallest window size, 1024 x 660
  client-mock-1024.png       the simulated exam at that size
  client-mock-blanks.png     the booklet with a blank answered by a click and
                             typing, and two empty ones
  client-not-installed.png   the page of a plugin route whose plugin is missing
  client-take-error.png      the exam page's error card for the id "abc"
  client-take-last-minute.png  exam taking in the countdown's last minute
  client-storage-default.png the question before going back to the default
                             data folder, which names this system's folder
  client-theme-emoji.png     the appearance tab with its emoji labels, which
                             must be drawn in colour (not as empty boxes)
"""

import argparse
import json
import os
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from smoke_lib import LOOPBACK_ONLY, Checks, Client, Home, XServer, plain_share, wait_until  # noqa: E402

TOUR_ID = 'smoke-tour'
ICON = '<svg viewBox="0 0 24 24"><rect x="5" y="5" width="14" height="14"/></svg>'

TOUR = """import { api, session } from 'api';
import { go } from 'router';

export default {
  routes: [{ name: 'smoke-tour', menu: { title: '巡览', icon: '%(icon)s', order: 90 },
    render(root) { root.textContent = '巡览'; } }],
};

// Fixture only: the steps of the page tour, each run when the service names
// it; the next question to the service carries what the step found.
const TOUR = 'backend/api/smoke_tour.php';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(find, ms = 60000) {
  for (let waited = 0; waited < ms; waited += 100) {
    const found = find();
    if (found) return found;
    await sleep(100);
  }
  return null;
}

// Nothing moves but what moves for ever, no toast is up, the boot layer is
// gone; twice in a row. Then two frames more, so that the state reached has
// been drawn. False when that state did not come within 30 seconds.
async function settled() {
  let quiet = 0;
  for (let i = 0; i < 120 && quiet < 2; i += 1) {
    const moving = document.getAnimations().some((a) => a.playState === 'running'
      && a.effect && a.effect.getTiming().iterations !== Infinity);
    const busy = moving || document.querySelector('#toasts .toast') || document.getElementById('boot-splash');
    quiet = busy ? 0 : quiet + 1;
    await sleep(250);
  }
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  return quiet >= 2;
}

// A rectangle in whole pixels, grown by `margin` on every side.
function box(rect, margin = 0) {
  return { x: Math.round(rect.left) - margin, y: Math.round(rect.top) - margin,
    w: Math.round(rect.width) + 2 * margin, h: Math.round(rect.height) + 2 * margin };
}

const textOf = (selector) => (document.querySelector(selector) || {}).textContent || null;

// A fresh settings page on the tab of that key: first away from any
// settings page already up, so that nothing of its old content is found.
async function settingsTab(key) {
  if (document.querySelector('.settings-tab')) {
    go('dashboard');
    await until(() => !document.querySelector('.settings-tab'));
  }
  go('settings');
  const button = await until(() => document.querySelector(`.settings-tab[data-tab="${key}"]`));
  if (button) button.click();
}

// What a step left open (a question) goes before the next one.
async function closeModals() {
  for (const button of document.querySelectorAll('.modal .modal-actions button')) {
    if (button.textContent === '取消') button.click();
  }
  await until(() => !document.querySelector('.modal'), 5000);
}

const steps = {
  async dashboard() {
    go('dashboard');
    await until(() => document.querySelector('#__shell .card'));
    // The plugins' entries open in the rail.
    const plugins = document.querySelector('#__shell .nav-sep-toggle');
    if (plugins && plugins.getAttribute('aria-expanded') !== 'true') plugins.click();
    await settled();
    return { shell: !!document.getElementById('__shell') };
  },
  async mock() {
    location.hash = '#/mock/71';
    // The opening screen takes a click once the booklet is laid out.
    const opening = await until(() => document.querySelector('.sim-layout.hidden')
      && document.querySelector('.sim-opening'));
    if (opening) opening.click();
    await until(() => !document.querySelector('.sim-opening'));
    await settled();
    // The countdown goes on changing the picture once a second.
    const clock = document.querySelector('.sim-clock');
    return { booklet: !!document.querySelector('.sim-spread.shown'), moving: clock ? [box(clock.getBoundingClientRect(), 4)] : [] };
  },
  // A paper of blanks: the test clicks the first one where one writes and
  // types, from outside the page, at the place this step reports.
  async 'mock-blank'() {
    location.hash = '#/mock/82';
    const opening = await until(() => document.querySelector('.sim-layout.hidden')
      && document.querySelector('.sim-opening'));
    if (opening) opening.click();
    await until(() => !document.querySelector('.sim-opening'));
    await settled();
    const blank = document.querySelector('.sim-spread.shown .sim-q[data-qid="821"] .sim-blank');
    return { blank: blank ? box(blank.getBoundingClientRect()) : null };
  },
  async 'mock-blank-typed'() {
    const blanks = [...document.querySelectorAll('.sim-spread.shown .sim-blank')];
    await until(() => blanks.length && blanks[0].textContent !== '' && document.activeElement !== blanks[0], 10000);
    await settled();
    const clock = document.querySelector('.sim-clock');
    return {
      texts: blanks.map((b) => b.textContent),
      heights: blanks.map((b) => Math.floor(b.getBoundingClientRect().height)),
      moving: clock ? [box(clock.getBoundingClientRect(), 4)] : [],
    };
  },
  async 'not-installed'() {
    go('history');
    await until(() => document.querySelector('.route-missing'));
    await settled();
    return { title: textOf('.route-missing-title') };
  },
  async 'take-invalid'() {
    location.hash = '#/take/abc';
    await until(() => document.querySelector('.error-box'));
    await settled();
    return { error: textOf('.error-box .error-text') };
  },
  // The service has forgotten the session (it answers this paper with 401).
  async 'take-session-lost'() {
    location.hash = '#/take/12';
    await until(() => document.querySelector('.error-box'));
    await settled();
    return {
      error: textOf('.error-box .error-text'),
      buttons: [...document.querySelectorAll('.error-box button')].map((b) => b.textContent),
    };
  },
  // A paper with less than a minute left: the countdown in its last minute.
  async 'take-last-minute'() {
    location.hash = '#/take/11';
    const timer = await until(() => document.querySelector('.take-timer.danger'));
    // The two warnings of little time left would take seconds to go, and
    // the time is short: they are taken away at once.
    for (const toast of document.querySelectorAll('#toasts .toast')) toast.remove();
    // Only the pulse moves for ever: a transition started anew at every
    // tick would keep the page from settling.
    const quiet = await settled();
    return { danger: !!timer, quiet, timer: timer ? box(timer.getBoundingClientRect()) : null };
  },
  async storage() {
    await settingsTab('storage');
    const back = await until(() => [...document.querySelectorAll('.storage-card button')]
      .find((b) => b.textContent === '恢复默认'));
    if (back) back.click();
    await until(() => document.querySelector('.modal p'));
    await settled();
    return { question: textOf('.modal p') };
  },
  async theme() {
    await settingsTab('appearance');
    const labels = ['📥 导入主题', '📤 导出主题模板', '🔄 刷新'];
    const buttons = await until(() => {
      const found = labels.map((label) => [...document.querySelectorAll('button')].find((b) => b.textContent === label));
      return found.every(Boolean) && found;
    });
    await settled();
    // The box of each label's emoji (one character of two code units).
    const emoji = (buttons || []).map((button) => {
      const range = document.createRange();
      range.setStart(button.firstChild, 0);
      range.setEnd(button.firstChild, 2);
      return { label: button.textContent, box: box(range.getBoundingClientRect()) };
    });
    return { emoji };
  },
};

(async () => {
  await until(() => session.user && document.getElementById('__shell') && !document.getElementById('boot-splash'), 120000);
  let done = '';
  let report = {};
  for (;;) {
    let step = '';
    try {
      const envelope = await api.get(TOUR, { done, report: JSON.stringify(report) });
      step = envelope && envelope.data ? envelope.data.step : '';
    } catch { /* asked again below */ }
    const run = steps[String(step).split('@')[0]];
    if (step && step !== done && run) {
      try { await closeModals(); report = await run(); } catch (error) { report = { error: String(error) }; }
      done = step;
      continue;
    }
    await sleep(300);
  }
})();
""" % {'icon': ICON}

# Plugins that only add an entry to the rail.
MENU_PLUGINS = [('smoke-notes', '笔记'), ('smoke-cards', '卡片'), ('smoke-timer', '计时')]


def plugin_entry(route, title, order):
    return ("export default { routes: [{ name: '%s', menu: { title: '%s', icon: '%s', order: %d },"
            " render(root) { root.textContent = '%s'; } }] };\n" % (route, title, ICON, order, title))


class Service:
    """tour_service.js, the steps it is told and the questions it reports."""

    def __init__(self, node):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'tour_service.js')
        self.process = subprocess.Popen([node, script], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.url = json.loads(self.process.stdout.readline())['url']
        self.queries = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            try:
                query = json.loads(line)['query']
            except (ValueError, KeyError):
                continue
            with self.lock:
                self.queries.append(query)

    def asked(self):
        with self.lock:
            return bool(self.queries)

    def run(self, step, timeout=120):
        """Names the next step and waits until the plugin reports it done;
        returns its report, or None."""
        self.process.stdin.write(step + '\n')
        self.process.stdin.flush()

        def done():
            with self.lock:
                return next((q for q in self.queries if q.get('done') == step), None)

        query = wait_until(done, timeout, 0.2)
        return json.loads(query['report']) if query else None

    def stop(self):
        self.process.stdin.close()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


def prepare_home(home, service):
    """The default data folder holds only the record of the folder the user
    chose; that folder holds the address, the plugins and the note that the
    plugin offer was seen. Returns (default folder, chosen folder)."""
    default = os.path.join(home.env['XDG_DATA_HOME'], 'VelmorClientWeb')
    chosen = os.path.join(home.path, 'my data')
    os.makedirs(default, exist_ok=True)
    with open(os.path.join(default, 'location.json'), 'w') as out:
        json.dump({'dir': chosen}, out)
    plugins = [(TOUR_ID, '巡览', TOUR)] + [(pid, title, plugin_entry(pid, title, 50 + i))
                                           for i, (pid, title) in enumerate(MENU_PLUGINS)]
    for pid, title, entry in plugins:
        folder = os.path.join(chosen, 'plugins', pid)
        os.makedirs(folder, exist_ok=True)
        manifest = {'format': 'velmor-plugin', 'id': pid, 'name': title, 'version': '1.0.0', 'entry': 'index.js'}
        with open(os.path.join(folder, 'manifest.json'), 'w', encoding='utf-8') as out:
            json.dump(manifest, out, ensure_ascii=False)
        with open(os.path.join(folder, 'index.js'), 'w', encoding='utf-8') as out:
            out.write(entry)
    with open(os.path.join(chosen, 'config.json'), 'w') as out:
        json.dump({'base_url': service.url}, out)
    with open(os.path.join(chosen, 'cache_plugin_onboarded.json'), 'w') as out:
        out.write('true')
    return default, chosen


def region_pixels(path, box):
    """The (r, g, b) pixels of a box of a picture."""
    crop = f"{box['w']}x{box['h']}+{box['x']}+{box['y']}"
    raw = subprocess.run(['convert', path, '-crop', crop, '+repage', '-depth', '8', 'rgb:-'],
                         capture_output=True).stdout
    return [tuple(raw[i:i + 3]) for i in range(0, len(raw) - 2, 3)]


# An emoji drawn in colour has more than this share of coloured pixels in its
# box; a missing glyph's box, or a glyph drawn in the text colour, none.
COLOURED = 0.1


def coloured_share(pixels):
    """The share of pixels that are plainly coloured (not grey, white or
    black): a colour emoji has many, a missing glyph's box none."""
    if not pixels:
        return 0.0
    return sum(1 for p in pixels if max(p) - min(p) >= 30) / len(pixels)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', required=True)
    parser.add_argument('--node', required=True)
    args = parser.parse_args()
    expect = Checks()
    failures = expect.failures

    home = Home()
    service = Service(args.node)
    try:
        default, _chosen = prepare_home(home, service)
        with XServer() as x:
            client = Client(os.path.join(args.build, 'velmor-client'), x, home, LOOPBACK_ONLY)
            try:
                main_window = x.main_window_handed_over(120)
                if not expect(main_window and wait_until(service.asked, 240),
                              'the client starts signed in with the tour plugin'):
                    return 1
                window = main_window[0]

                def picture(name, moving=()):
                    # The window shows the page's last state a moment after
                    # the page reached it (right after a resize it may not
                    # have drawn at the new size yet): the picture is kept
                    # once two in a row are the same, but for what moves by
                    # design.
                    shot = os.path.join(args.build, name)
                    if expect(x.steady_picture(window, shot, moving=moving), f'{name}: the window has stopped changing'):
                        expect(plain_share(shot) < 0.9, f'{name} shows a page, not a blank window')
                    return shot

                def size(width, height):
                    x.run('xdotool', 'windowsize', window, str(width), str(height))
                    return expect(wait_until(lambda: x.geometry(window) == (width, height), 30),
                                  f'the main window is {width} x {height}')

                if size(1024, 660):
                    report = service.run('dashboard@1024')
                    if expect(report and report.get('shell'), f'the shell is up at 1024 x 660 ({report})'):
                        picture('client-shell-1024.png')
                    report = service.run('mock@1024')
                    if expect(report and report.get('booklet'), f'the simulated exam shows its booklet ({report})'):
                        picture('client-mock-1024.png', report.get('moving', []))
                size(1280, 820)

                # An empty blank of the simulated exam takes a click where one
                # writes, a little above its underline, and the typing after it.
                report = service.run('mock-blank')
                blank = (report or {}).get('blank')
                if expect(blank, f'the simulated exam shows an empty blank ({report})'):
                    x.focus(window)
                    x.run('xdotool', 'mousemove', '--window', window,
                          str(blank['x'] + blank['w'] // 2), str(blank['y'] + blank['h'] - 8))
                    x.run('xdotool', 'click', '1')
                    x.type_text(window, '2')
                    x.press(window, 'Return')
                    report = service.run('mock-blank-typed')
                    texts = (report or {}).get('texts', [])
                    heights = (report or {}).get('heights', [])
                    # A blank with a line of its own is as tall as the 16 px text
                    # written into it (less a little, seen on the tilted paper);
                    # one without is its 1 px underline.
                    if expect(texts[:1] == ['2'] and len(texts) == 3 and texts[1:] == ['', '']
                              and len(heights) == 3 and min(heights) >= 16,
                              f'the click and the typing went into the empty blank, and the empty '
                              f'blanks have a line as the filled one does ({report})'):
                        picture('client-mock-blanks.png', report.get('moving', []))

                report = service.run('not-installed')
                if expect(report and report.get('title') == '「学习记录」属于功能插件，尚未安装',
                          f'a route of a missing plugin says so ({report})'):
                    picture('client-not-installed.png')

                report = service.run('take-invalid')
                if expect(report and report.get('error') == '⚠ 试卷编号无效', f'the exam page refuses the id abc ({report})'):
                    picture('client-take-error.png')

                report = service.run('take-session-lost')
                if expect(report and report.get('error') == '⚠ 请先登录'
                          and report.get('buttons') == ['↻ 重试', '重新登录', '返回真题市场'],
                          f'a lost session\'s error card leads to sign-in ({report})'):
                    picture('client-session-lost.png')

                report = service.run('take-last-minute')
                if expect(report and report.get('danger') and report.get('quiet'),
                          f'the countdown shows its last minute, and nothing but its pulse moves ({report})'):
                    picture('client-take-last-minute.png', [report['timer']])

                report = service.run('storage')
                expected = f'将把数据迁回系统默认位置（{default}）。确定继续？'
                if expect(report and report.get('question') == expected,
                          f'going back to the default names this system\'s folder ({report})'):
                    picture('client-storage-default.png')

                report = service.run('theme')
                emoji = (report or {}).get('emoji', [])
                if expect(len(emoji) == 3, f'the appearance tab shows its three emoji labels ({report})'):
                    shot = picture('client-theme-emoji.png')
                    # The colour glyphs may come a few frames after the page
                    # has settled (their font is found and drawn late): the
                    # picture is taken again until every label is coloured,
                    # and judged as it is then.
                    shares = {}

                    def coloured():
                        shares.update((item['label'], coloured_share(region_pixels(shot, item['box'])))
                                      for item in emoji)
                        if all(share >= COLOURED for share in shares.values()):
                            return True
                        x.steady_picture(window, shot)
                        return False

                    wait_until(coloured, 60, 0.3)
                    for item in emoji:
                        share = shares[item['label']]
                        expect(share >= COLOURED, f"{item['label']}: its emoji is drawn in colour "
                               f"({share:.0%} coloured pixels in {item['box']}; {shot})")
                expect(client.process.poll() is None, 'the client is still running')
            finally:
                client.stop()
                if failures:
                    print(client.log())
    finally:
        service.stop()
        home.remove()
    print(f'pages: {len(failures)} failed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
