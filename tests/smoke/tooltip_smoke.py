#!/usr/bin/env python3
"""A tooltip in the real client does not outlive its element.

  tooltip_smoke.py --build <build folder> --node <node executable>

WebKitGTK shows an element's title as a GTK tooltip window and looks again at
what lies under the pointer only when something makes it. The client starts
signed in at the fake exam service (avatar_service.js); a fixture plugin in
the data folder opens the exam market and reports a point of an exam card,
whose title is "点击预览试卷". The test rests the pointer there until the
tooltip window shows, then opens a gate file; the plugin, which polls for
it, opens the exam page without the pointer having moved. The tooltip
window must then go.
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from smoke_lib import LOOPBACK_ONLY, Checks, Client, Home, XServer, wait_until  # noqa: E402
from avatar_smoke import Service  # noqa: E402

PLUGIN_ID = 'tooltip-smoke'

ENTRY = """import { api } from 'api';
import { go } from 'router';

export default { routes: [{ name: 'tooltip-smoke', render(root) { root.textContent = 'tooltip smoke'; } }] };

const GATE = %(gate)s;

// Fixture only: once the shell is up, open the exam market and report a point
// of the first exam card away from its buttons when nothing moves any more;
// then wait for the gate and open the exam page.
const timer = setInterval(() => {
  if (document.getElementById('boot-splash') || !document.getElementById('__shell')) return;
  if (location.hash !== '#/exams') { go('exams'); return; }
  const card = document.querySelector('#__content .exam-card[title]');
  const content = document.getElementById('__content');
  const moving = document.getAnimations().some((a) => a.playState === 'running'
    && a.effect && a.effect.target && content.contains(a.effect.target));
  if (!card || moving) return;
  clearInterval(timer);
  const meta = card.querySelector('.ec-meta').getBoundingClientRect();
  api.get('backend/api/smoke_ready.php', {
    x: Math.round(meta.left + 20), y: Math.round(meta.top + meta.height / 2), title: card.title,
  }).catch(() => {});
  const gate = setInterval(() => {
    api.readFileText(GATE).then(() => {
      clearInterval(gate);
      go(`take/${card.dataset.id}`);
      const shown = setInterval(() => {
        if (!document.querySelector('.exam-card') && document.querySelector('.page-enter')) {
          clearInterval(shown);
          api.get('backend/api/smoke_swapped.php').catch(() => {});
        }
      }, 100);
    }, () => {});
  }, 200);
}, 250);
"""


def prepare_home(home, service):
    data_dir = os.path.join(home.env['XDG_DATA_HOME'], 'VelmorClientWeb')
    plugin = os.path.join(data_dir, 'plugins', PLUGIN_ID)
    os.makedirs(plugin, exist_ok=True)
    with open(os.path.join(data_dir, 'config.json'), 'w') as out:
        json.dump({'base_url': service.url}, out)
    manifest = {'format': 'velmor-plugin', 'id': PLUGIN_ID, 'name': '提示烟测', 'version': '1.0.0', 'entry': 'index.js'}
    with open(os.path.join(plugin, 'manifest.json'), 'w', encoding='utf-8') as out:
        json.dump(manifest, out, ensure_ascii=False)
    with open(os.path.join(plugin, 'index.js'), 'w', encoding='utf-8') as out:
        out.write(ENTRY % {'gate': json.dumps(os.path.join(home.gates, 'swap'))})


def tooltip_windows(x):
    """The client's visible tooltip windows."""
    ids = x.run('xdotool', 'search', '--onlyvisible', '--class', 'com.velmor.client').split()
    return [w for w in ids if '_NET_WM_WINDOW_TYPE_TOOLTIP' in x.run('xprop', '-id', w, '_NET_WM_WINDOW_TYPE')]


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
        prepare_home(home, service)
        with XServer() as x:
            client = Client(os.path.join(args.build, 'velmor-client'), x, home, LOOPBACK_ONLY)
            try:
                main_window = x.main_window_handed_over(120)
                ready = wait_until(lambda: service.find(lambda r: r['endpoint'] == 'smoke_ready.php'), 240)
                if expect(main_window and ready, 'the client starts signed in and shows the exam market'):
                    window = main_window[0]
                    point = (ready['query']['x'], ready['query']['y'])
                    expect(ready['query']['title'] == '点击预览试卷', f'the card has its title ({ready["query"]})')
                    # GTK shows a tooltip once the pointer has rested over
                    # the widget for a moment; a move that came too early (before
                    # the page had laid out its title) is followed by another.
                    # Each rest is longer than the one before, since the
                    # engine answers the pointer late on a loaded machine.
                    def rest_until_tooltip():
                        for step, rest in enumerate([5, 10, 20, 40, 60]):
                            x.run('xdotool', 'mousemove', '--window', window, str(int(point[0]) + step % 2), point[1])
                            if wait_until(lambda: tooltip_windows(x), rest, 0.2):
                                return True
                        return False

                    shown = rest_until_tooltip()
                    if expect(shown, 'the card\'s tooltip shows while the pointer rests on it'):
                        home.open_gate('swap')
                        swapped = wait_until(lambda: service.find(lambda r: r['endpoint'] == 'smoke_swapped.php'), 60)
                        expect(swapped, 'the exam page replaced the market, the pointer not moved')
                        gone = wait_until(lambda: not tooltip_windows(x), 60, 0.2)
                        expect(gone, 'the tooltip went with the card')
                expect(client.process.poll() is None, 'the client is still running')
            finally:
                client.stop()
                if failures:
                    print(client.log())
    finally:
        service.stop()
        home.remove()
    print(f'tooltip: {len(failures)} failed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
