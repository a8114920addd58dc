#!/usr/bin/env python3
"""The avatar change in the real client: WebKitGTK's own chooser for the
page's hidden file input, then the native dialog, whose path is uploaded.

  avatar_smoke.py --build <build folder> --node <node executable>

The fake exam service runs in a process of its own (avatar_service.js) and
counts every request as one of the demo user's, so the client starts signed
in. A fixture plugin in the data folder opens the settings page
once the shell is up and reports where the "更换头像" button is, through a
request the service logs. The test clicks it, picks one picture in WebKit's
chooser and another in the native dialog, and expects the second to arrive at
upload_avatar.php as the file part "avatar", then the profile to load the new
picture. A screenshot of the main window is kept in the build folder.
"""

import argparse
import hashlib
import json
import os
import struct
import subprocess
import sys
import threading
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from smoke_lib import LOOPBACK_ONLY, Checks, Client, Home, XServer, pixel_rgb, wait_until  # noqa: E402

PLUGIN_ID = 'avatar-smoke'

ENTRY = """import { api } from 'api';
import { go } from 'router';

export default { routes: [{ name: 'avatar-smoke', render(root) { root.textContent = 'avatar smoke'; } }] };

// Fixture only: once the shell is up, open the settings page and report the
// centre of the avatar button when nothing in the content area moves.
const timer = setInterval(() => {
  if (document.getElementById('boot-splash') || !document.getElementById('__shell')) return;
  if (location.hash !== '#/settings') { go('settings'); return; }
  const content = document.getElementById('__content');
  const button = [...content.querySelectorAll('.settings-panel button')].find((b) => b.textContent === '更换头像');
  const moving = document.getAnimations().some((a) => a.playState === 'running'
    && a.effect && a.effect.target && content.contains(a.effect.target));
  if (!button || moving) return;
  clearInterval(timer);
  const r = button.getBoundingClientRect();
  const a = content.querySelector('.profile-avatar').getBoundingClientRect();
  api.get('backend/api/smoke_ready.php', {
    x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2),
    ax: Math.round(a.left + a.width / 2), ay: Math.round(a.top + a.height / 2),
  }).catch(() => {});
}, 250);
"""


FACE_RGB = (200, 120, 90)


def png(rgb, size=24):
    """A small PNG of one colour."""
    row = b'\x00' + bytes(rgb) * size
    raw = row * size

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xffffffff)

    header = struct.pack('>IIBBBBB', size, size, 8, 2, 0, 0, 0)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')


class Service:
    """avatar_service.js and the requests it reports."""

    def __init__(self, node):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'avatar_service.js')
        self.process = subprocess.Popen([node, script], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        first = json.loads(self.process.stdout.readline())
        self.url = first['url']
        self.requests = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            try:
                message = json.loads(line)
            except ValueError:
                continue
            with self.lock:
                self.requests.append(message['request'])

    def find(self, predicate):
        with self.lock:
            return next((r for r in self.requests if predicate(r)), None)

    def stop(self):
        self.process.stdin.close()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


def prepare_home(home, service):
    data_dir = os.path.join(home.env['XDG_DATA_HOME'], 'VelmorClientWeb')
    plugin = os.path.join(data_dir, 'plugins', PLUGIN_ID)
    os.makedirs(plugin, exist_ok=True)
    with open(os.path.join(data_dir, 'config.json'), 'w') as out:
        json.dump({'base_url': service.url}, out)
    manifest = {'format': 'velmor-plugin', 'id': PLUGIN_ID, 'name': '头像烟测', 'version': '1.0.0', 'entry': 'index.js'}
    with open(os.path.join(plugin, 'manifest.json'), 'w', encoding='utf-8') as out:
        json.dump(manifest, out, ensure_ascii=False)
    with open(os.path.join(plugin, 'index.js'), 'w', encoding='utf-8') as out:
        out.write(ENTRY)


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
        decoy, face = os.path.join(home.path, 'decoy.png'), os.path.join(home.path, 'face.png')
        face_bytes = png(FACE_RGB)
        with open(decoy, 'wb') as out:
            out.write(png((20, 20, 20)))
        with open(face, 'wb') as out:
            out.write(face_bytes)
        with XServer() as x:
            client = Client(os.path.join(args.build, 'velmor-client'), x, home, LOOPBACK_ONLY)
            try:
                main_window = x.main_window_handed_over(120)
                ready = wait_until(lambda: service.find(lambda r: r['endpoint'] == 'smoke_ready.php'), 240)
                if expect(main_window and ready, 'the client starts signed in and shows the settings page'):
                    window = main_window[0]
                    x.run('xdotool', 'mousemove', '--window', window, ready['query']['x'], ready['query']['y'])
                    x.run('xdotool', 'click', '1')
                    chooser = wait_until(lambda: x.other_window(window), 60)
                    if expect(chooser, "WebKit's file chooser opens for the page's file input"):
                        x.answer(chooser, lambda: x.enter_path(chooser, decoy), lambda: not x.viewable(chooser))
                    native = wait_until(lambda: (lambda w: w if w and w != chooser else None)(x.other_window(window)), 60)

                    def uploaded():
                        return service.find(lambda r: r['endpoint'] == 'upload_avatar.php')

                    if expect(native, 'then the native open dialog'):
                        x.answer(native, lambda: x.enter_path(native, face), uploaded)
                    upload = wait_until(uploaded, 60)
                    part = (upload or {}).get('files', {}).get('avatar')
                    expect(part and part['filename'] == 'face.png'
                           and part['sha256'] == hashlib.sha256(face_bytes).hexdigest(),
                           f'the native dialog\'s file reaches upload_avatar.php as the part "avatar" ({upload})')
                    changed = wait_until(lambda: service.find(lambda r: r.get('action') == 'update_avatar'), 30)
                    expect(changed and changed['body'] == {'avatar_path': 'uploads/avatars/1-1.png'},
                           f'the new path is saved ({changed})')
                    shown = wait_until(lambda: service.find(lambda r: r['path'] == '/uploads/avatars/1-1.png'), 30)
                    expect(shown, 'the profile loads the new picture')
                    shot = os.path.join(args.build, 'client-avatar.png')
                    centre = (int(ready['query']['ax']), int(ready['query']['ay']))
                    painted = wait_until(lambda: x.try_screenshot(window, shot) and pixel_rgb(shot, *centre) == FACE_RGB, 60, 0.5)
                    expect(painted, f'and shows it in the profile ({pixel_rgb(shot, *centre)} at {centre}; {shot})')
                expect(client.process.poll() is None, 'the client is still running')
            finally:
                client.stop()
                if failures:
                    print(client.log())
    finally:
        service.stop()
        home.remove()
    print(f'avatar: {len(failures)} failed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
