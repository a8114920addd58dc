#!/usr/bin/env python3
"""The real client loads an installed plugin through its asset scheme.

  plugin_smoke.py --build <build folder>

A fixture plugin is placed, as an installation leaves it, into the plugins
folder of a data directory whose name holds "#", "%" and a space (recorded in
location.json, so the client starts there). Its entry module imports core
modules by their bare names through the import map ("api", "router", "ui"),
imports a file of its own by a relative path and brings a style sheet. Once
the client has settled on its login page the plugin signs a pretend user in
and opens its own route; the page it renders is a block coloured by the
plugin's style sheet, drawn only when the entry came through the asset scheme
(not through the text fallback). The test waits for that colour in a
screenshot of the main window, which it keeps in the build folder.
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from smoke_lib import LOOPBACK_ONLY, MAIN_TITLE, Client, Home, XServer, pixel_rgb, wait_until  # noqa: E402

PLUGIN_ID = 'smoke-plugin'
BLOCK_RGB = (0, 160, 90)

ENTRY = """import { session } from 'api';
import { go } from 'router';
import { el } from 'ui';
import { caption } from './lib/caption.js';

// Came the entry through the asset scheme, or through the text fallback?
const viaAsset = !import.meta.url.startsWith('blob:');

export default {
  routes: [{
    name: 'smoke-plugin',
    menu: { title: '烟测', icon: '<svg viewBox="0 0 24 24"><rect x="5" y="5" width="14" height="14"/></svg>', order: 1 },
    render(root) {
      root.appendChild(el('div', { class: viaAsset ? 'smoke-plugin-page via-asset' : 'smoke-plugin-page' }, caption));
    },
  }],
};

// Fixture only: once the boot has settled on the login page, sign a pretend
// user in and open this plugin's page inside the shell.
const timer = setInterval(() => {
  if (document.getElementById('boot-splash') || !document.querySelector('.login-card')) return;
  clearInterval(timer);
  session.setUser({ id: 1, username: 'smoke', full_name: '烟测' });
  go('smoke-plugin');
}, 100);
"""

CAPTION = "export const caption = '插件页面 · 经资产协议载入';\n"

STYLE = """.smoke-plugin-page { padding: 24px; font-size: 20px; }
.smoke-plugin-page.via-asset { background: rgb(%d, %d, %d); color: #fff; width: 640px; height: 260px; }
""" % BLOCK_RGB


def install_fixture(home):
    """Writes location.json, config.json and the unpacked plugin; returns the
    data directory."""
    default_dir = os.path.join(home.env['XDG_DATA_HOME'], 'VelmorClientWeb')
    data_dir = os.path.join(home.path, 'data #1 %41 x')
    plugin = os.path.join(data_dir, 'plugins', PLUGIN_ID)
    os.makedirs(default_dir, exist_ok=True)
    os.makedirs(os.path.join(plugin, 'lib'), exist_ok=True)
    with open(os.path.join(default_dir, 'location.json'), 'w') as out:
        json.dump({'dir': data_dir}, out)
    # Every service request goes to a closed loopback port.
    with open(os.path.join(data_dir, 'config.json'), 'w') as out:
        json.dump({'base_url': 'http://127.0.0.1:9'}, out)
    manifest = {'format': 'velmor-plugin', 'id': PLUGIN_ID, 'name': '烟测插件', 'version': '1.0.0',
                'entry': 'index.js', 'css': ['style.css']}
    files = {'manifest.json': json.dumps(manifest, ensure_ascii=False), 'index.js': ENTRY,
             'lib/caption.js': CAPTION, 'style.css': STYLE}
    for name, text in files.items():
        with open(os.path.join(plugin, name), 'w', encoding='utf-8') as out:
            out.write(text)
    return data_dir


def block_in(shot):
    """True when a picture of the main window holds the plugin's block at a
    few points of the content area."""
    points = [(300, 200), (500, 260), (650, 320)]
    return all(pixel_rgb(shot, px, py) == BLOCK_RGB for px, py in points)


def block_shown(x, window, shot):
    """True when a new screenshot holds the plugin's block."""
    return x.try_screenshot(window, shot) and block_in(shot)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', required=True)
    args = parser.parse_args()
    home = Home()
    failed = False
    try:
        install_fixture(home)
        with XServer() as x:
            client = Client(os.path.join(args.build, 'velmor-client'), x, home, LOOPBACK_ONLY)
            try:
                main_window = wait_until(lambda: x.visible_windows(MAIN_TITLE), 120)
                if not main_window:
                    print('FAIL: the client did not reveal its main window')
                    failed = True
                else:
                    shot = os.path.join(args.build, 'client-plugin.png')
                    shown = wait_until(lambda: block_shown(x, main_window[0], shot), 150, interval=1.0)
                    # The kept picture is taken once the page's entry has
                    # come to rest, and still shows the block.
                    if shown and x.steady_picture(main_window[0], shot) and block_in(shot):
                        print(f'ok: the plugin page shows, loaded through the asset scheme ({shot})')
                    else:
                        print(f'FAIL: no plugin page in {shot}')
                        print(client.log())
                        failed = True
                if client.process.poll() is not None:
                    print('FAIL: the client ended early')
                    failed = True
            finally:
                client.stop()
    finally:
        home.remove()
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
