#!/usr/bin/env python3
"""Smoke tests of the real client under Xvfb.

  smoke_test.py --build <build folder> ready  [--home H --fresh-home]
  smoke_test.py --build <build folder> silent [--home H]
  smoke_test.py --build <build folder> broken

ready:  a page that emits app-ready at once and probes the bridge, both
        schemes and the right-click menu; the main window must be revealed before the 8 s fallback
        could have fired (when the page came up early enough to tell), and closing it ends the process with exit code 0.
silent: a page that never emits: splash visible and main hidden at start,
        main revealed by the fallback about 8 s after the start; the splash
        page reads local storage written by the main page, in this run and
        (with the home of a ready run) in the run before.
broken: a front end without its splash page: exit code 101 and a message on
        standard error, no window; without a display, the same.
installer: the silent pages, then the exit after an installer launch, asked
        for twice while both windows are still up: one exit, code 0.
client: the client itself with its packaged front end: its main window is
        revealed and a screenshot of it lands in the build folder.
dashboard: the client signed in at the fake exam service, on its dashboard;
        its screenshot is the README's picture.

Waits are generous; the only time bounds are those around the 8 s fallback.
"""

import argparse
import http.server
import json
import os
import subprocess
import sys
import threading
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from smoke_lib import MAIN_TITLE, Checks, SPLASH_TITLE, Client, Home, XServer, wait_until  # noqa: E402
from avatar_smoke import Service  # noqa: E402

FALLBACK_S = 8.0
# Half way between the spread of the boot scene's picture and the client's
# first screen's.
FIRST_SCREEN_SPREAD = 0.06
# What the reveal on app-ready may take on a loaded machine.
REVEAL_MARGIN_S = 3.0
expect = Checks()
failures = expect.failures


# A page of another origin that the probe page embeds as a frame: it tells
# the page what of the bridge it can reach from there.
FRAME_PAGE = b"""<!doctype html><title>frame</title><script>
const handlers = window.webkit && window.webkit.messageHandlers;
let channel = null;
addEventListener('__velmor:channel', (event) => { channel = event.relatedTarget; });
dispatchEvent(new Event('__velmor:hello'));
parent.postMessage({ frame: 'probe', handler: !!(handlers && handlers.velmor),
  host: typeof window.velmorHost, channel: !!channel }, '*');
</script>"""


class Elsewhere(http.server.BaseHTTPRequestHandler):
    hits = 0

    def do_GET(self):
        Elsewhere.hits += 1
        if self.path == '/frame.html':
            body = FRAME_PAGE
        else:
            body = b'<!doctype html><title>elsewhere</title><p>elsewhere</p>'
        self.send_response(200)
        self.send_header('Content-Type', 'text/html')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def start_loopback_server():
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Elsewhere)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def picture_spread(path):
    """The standard deviation of a picture's pixels: about 0.03 for the
    boot scene's plain gradient, more for a page."""
    out = subprocess.run(['convert', path, '-format', '%[fx:standard_deviation]', 'info:'],
                         capture_output=True, text=True).stdout
    try:
        return float(out)
    except ValueError:
        return 0.0


def pixel(path, px, py):
    return subprocess.run(['convert', path, '-format', f'%[pixel:p{{{px},{py}}}]', 'info:'],
                          capture_output=True, text=True).stdout.strip()


def window_properties(x, window, label):
    props = x.properties(window)
    expect('_MOTIF_WM_HINTS' in props, f'{label}: undecorated (Motif hints set)')
    expect('_NET_WM_ICON(CARDINAL)' in props, f'{label}: window icon set')
    expect('com.velmor.client' in props, f'{label}: WM_CLASS carries the application identifier')
    return props


def close_and_expect_exit(client, home):
    home.open_gate('close')
    code = client.wait_exit(60)
    expect(code == 0, f'closing main ends the process with exit code 0 (got {code})')


def install_fake_browser(home):
    """Makes a script that records the address it is given the user's default
    handler of http links, in place of a real browser."""
    browser_log = os.path.join(home.path, 'browser.log')
    applications = os.path.join(home.env['XDG_DATA_HOME'], 'applications')
    os.makedirs(applications, exist_ok=True)
    script = os.path.join(home.path, 'fake-browser')
    with open(script, 'w') as out:
        out.write(f'#!/bin/sh\nprintf "%s" "$1" > "{browser_log}"\n')
    os.chmod(script, 0o755)
    with open(os.path.join(applications, 'smoke-browser.desktop'), 'w') as out:
        out.write('[Desktop Entry]\nType=Application\nName=Smoke browser\n'
                  f'Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n')
    os.makedirs(home.env['XDG_CONFIG_HOME'], exist_ok=True)
    with open(os.path.join(home.env['XDG_CONFIG_HOME'], 'mimeapps.list'), 'w') as out:
        out.write('[Default Applications]\nx-scheme-handler/http=smoke-browser.desktop\n'
                  'x-scheme-handler/https=smoke-browser.desktop\n')
    if os.path.exists(browser_log):
        os.remove(browser_log)
    return browser_log


def top_windows(x):
    """Ids and sizes of the mapped top-level windows (menus included)."""
    found = {}
    for line in x.run('xwininfo', '-root', '-children').splitlines():
        parts = line.split()
        if parts and parts[0].startswith('0x'):
            size = next((p for p in parts if 'x' in p and '+' in p and not p.startswith('0x')), '')
            found[parts[0]] = size.split('+')[0]
    return {w: size for w, size in found.items()
            if 'IsViewable' in x.run('xwininfo', '-id', w)}


def context_menus(args, x, client, main, menu):
    """A right click on the page shows no menu; on a text field it shows the
    four editing items and nothing else."""
    before = top_windows(x)
    x.run('xdotool', 'mousemove', '--window', main, str(menu['plain']['x']), str(menu['plain']['y']))
    x.run('xdotool', 'click', '3')
    if expect(client.report('contextmenu', 60, on='plain'), 'the page heard the right click on it'):
        appeared = set(top_windows(x)) - set(before)
        expect(not appeared, f'a right click on the page opens no menu ({appeared})')

    x.run('xdotool', 'mousemove', '--window', main, str(menu['field']['x']), str(menu['field']['y']))
    x.run('xdotool', 'click', '3')
    expect(client.report('contextmenu', 60, on='field'), 'the page heard the right click on the text field')
    popup = wait_until(lambda: [w for w in top_windows(x) if w not in before], 60)
    if expect(popup, 'a right click on a text field opens a menu'):
        shot = os.path.join(args.build, 'client-context-menu.png')
        subprocess.run(['import', '-window', 'root', shot], env={**os.environ, 'DISPLAY': x.display},
                       capture_output=True)
        width, height = (int(v) for v in top_windows(x)[popup[0]].split('x'))
        # Four items of one line each; the engine's own menu of a text field
        # (undo, redo, delete, emoji, input methods, ...) is twice as tall.
        expect(height < 200, f'the menu holds only the editing items ({width} x {height}, see {shot})')
    x.run('xdotool', 'key', 'Escape')
    expect(wait_until(lambda: not (set(top_windows(x)) - set(before)), 60), 'Escape closes the menu')


def scenario_ready(args, x, home):
    server = start_loopback_server()
    browser_log = install_fake_browser(home)
    token = uuid.uuid4().hex
    client = Client(os.path.join(args.build, 'velmor-smoke-ready'), x, home,
                    {'SMOKE_TOKEN': token, 'SMOKE_HTTP_PORT': str(server.server_address[1])})
    with open(os.path.join(home.path, 'token'), 'w') as out:
        out.write(token)
    try:
        boot = client.report('boot', 60)
        expect(boot is not None, 'the main page ran its first script')
        if boot:
            expect(boot['visibility'] == 'hidden', 'main page starts hidden')
        main = wait_until(lambda: x.visible_windows(MAIN_TITLE), 60, 0.02)
        revealed_at = client.elapsed()
        expect(main, 'main window revealed')
        # Times count from before the client started, so a reveal earlier
        # than the fallback's time came by app-ready. A page that came up
        # so late that the fallback may have fired first cannot tell which
        # revealed it: then this is reported, not checked.
        if boot and boot['_at'] < FALLBACK_S - REVEAL_MARGIN_S:
            expect(revealed_at < FALLBACK_S,
                   f'revealed by app-ready, before the fallback could fire ({revealed_at:.1f} s < {FALLBACK_S} s)')
        elif boot:
            print(f'   (the page emitted app-ready {boot["_at"]:.1f} s after the start and was revealed '
                  f'{revealed_at:.1f} s after it: too late to tell app-ready from the fallback)')
        expect(wait_until(lambda: not x.visible_windows(SPLASH_TITLE), 30), 'splash window gone after the reveal')
        if main:
            window = main[0]
            expect(x.geometry(window) == (1280, 820), f'main window is 1280 x 820 (got {x.geometry(window)})')
            props = window_properties(x, window, 'main')
            expect('program specified minimum size: 1024 by 660' in props, 'main minimum size 1024 x 660')
            expect('_NET_WM_STATE_SKIP_TASKBAR' not in props, 'main has a taskbar button')

        if expect(client.report('slow-call', 90), 'the page has a slow call running'):
            home.open_gate('slow')
        probes = client.report('probes', 90)
        expect(probes is not None, 'the page finished its probes')
        for result in (probes or {}).get('results', []):
            expect(result['ok'], 'probe: ' + result['name'] + ('' if result['ok'] else f' -> {result["detail"]}'))
        error = client.report('error', 0)
        expect(error is None, f'no error in the probe page {error}')

        still = client.report('still-here', 60)
        expect(still is not None and still['href'].startswith('app://localhost/'),
               f'main frame stayed on the app origin after navigating to loopback http ({still})')

        if main and expect(client.report('listening-resize', 30), 'the page listens to resize events'):
            x.run('xdotool', 'windowsize', main[0], '1100', '700')
            resized = client.report('resized', 60)
            expect(resized and {'width': 1100, 'height': 700} in resized['sizes'],
                   f'the page hears of a resize with the new size ({resized})')
            x.run('xdotool', 'windowsize', main[0], '1280', '820')
            wait_until(lambda: x.geometry(main[0]) == (1280, 820), 10)

        if main and expect(client.report('dialog-cancel', 60), 'the page opens the native dialog'):
            seen = []

            def next_dialog():
                dialog = x.dialog(main[0], 60, seen=seen)
                if dialog:
                    seen.append(dialog)
                return dialog

            dialog = next_dialog()
            expect(dialog, 'an open dialog appears')
            cancelled = dialog and x.answer(dialog, lambda: x.press(dialog, 'Escape'),
                                            lambda: client.report('dialog-cancelled', 0))
            expect(cancelled is not None and cancelled['value'] is None, f'a cancelled dialog answers null ({cancelled})')
            pick = client.report('dialog-pick', 60)
            dialog = pick and next_dialog()
            picked = dialog and x.answer(dialog, lambda: x.enter_path(dialog, pick['path']),
                                         lambda: client.report('dialog-picked', 0))
            expect(picked and pick and picked['value'] == pick['path'],
                   f'a chosen file comes back as its path ({picked})')

            def save_as(path):
                return lambda: x.enter_path(dialog, path, location=False)

            save = client.report('save-dialog', 60)
            dialog = save and next_dialog()
            expect(dialog, 'the host opens its save dialog')
            saved = dialog and x.answer(dialog, save_as(save['path']), lambda: client.report('saved', 0))
            expect(saved and save and saved['value'] == save['path'],
                   f'the save dialog answers the chosen path ({saved})')

            export = client.report('export-dialog', 60)
            dialog = export and next_dialog()
            expect(dialog and export['answer'] is None, 'export_file answers at once and opens the save dialog')
            if dialog:
                def exported():
                    return os.path.exists(export['path']) and open(export['path']).read()

                written = x.answer(dialog, save_as(export['path']), exported)
                expect(written == 'exported by the page', f'export_file wrote the chosen file ({written})')

        if main:
            shot = os.path.join(args.build, 'smoke-main.png')
            x.try_screenshot(main[0], shot)
            size = subprocess.run(['identify', '-format', '%w %h', shot], capture_output=True, text=True).stdout
            spread = subprocess.run(['convert', shot, '-format', '%[fx:standard_deviation]', 'info:'],
                                    capture_output=True, text=True).stdout
            expect(size.strip() == '1280 820', f'screenshot {shot} is 1280 x 820 ({size})')
            expect(float(spread or 0) > 0.01, f'screenshot shows the page, not a blank window ({spread})')

        link = client.report('link-ready', 30)
        if main and expect(link, 'the page shows a link that asks for a new window'):
            x.run('xdotool', 'mousemove', '--window', main[0], str(link['x']), str(link['y']))
            x.run('xdotool', 'click', '1')
            opened = wait_until(lambda: os.path.exists(browser_log) and open(browser_log).read().strip(), 60)
            expect(opened == f'http://127.0.0.1:{server.server_address[1]}/new-window.html',
                   f'the link went to the system browser ({opened})')

        menu = client.report('menu-ready', 60)
        if main and expect(menu, 'the page shows a text field for the right-click menu'):
            context_menus(args, x, client, main[0], menu)
        if main and link:
            # Looked at once the client has handled the clicks after the
            # link's: a window it opened for the link would be up by now.
            windows = x.client_windows()
            expect(windows == main, f'the client opened no window of its own for the link ({windows})')
        home.open_gate('menu-done')

        close_and_expect_exit(client, home)
    finally:
        client.stop()
        server.shutdown()
        if failures:
            print(client.log())


def scenario_silent(args, x, home):
    token_file = os.path.join(home.path, 'token')
    earlier = open(token_file).read() if os.path.exists(token_file) else None
    token = uuid.uuid4().hex
    client = Client(os.path.join(args.build, 'velmor-smoke-silent'), x, home, {'SMOKE_TOKEN': token})
    try:
        splash = wait_until(lambda: x.visible_windows(SPLASH_TITLE), 60)
        expect(splash, 'splash window visible at start')
        expect(not x.visible_windows(MAIN_TITLE), 'main window hidden at start')
        if splash:
            window = splash[0]
            expect(x.geometry(window) == (1280, 820), f'splash window is 1280 x 820 (got {x.geometry(window)})')
            props = window_properties(x, window, 'splash')
            expect('program specified minimum size: 1280 by 820' in props and
                   'program specified maximum size: 1280 by 820' in props, 'splash cannot be resized')
            expect('_NET_WM_STATE_SKIP_TASKBAR' in props, 'splash has no taskbar button')
            # The splash page paints its blue background (drawn without GPU compositing).
            shot = os.path.join(args.build, 'smoke-splash.png')
            painted = wait_until(lambda: x.try_screenshot(window, shot) and pixel(shot, 640, 410) == 'srgb(31,78,140)', 60, 0.5)
            expect(painted, f'the splash page is painted ({pixel(shot, 640, 410)})')

        report = client.report('splash', 60)
        expect(report is not None, 'the splash page reported')
        if report:
            expect(report['live'] == report['expectedLive'],
                   'splash reads what the main page of this run stored in local storage')
            if earlier is not None:
                expect(report['persisted'] == earlier, 'splash reads what the main page stored in the run before')

        # The main page loads hidden, beneath the splash, unless it came up
        # so late (a loaded machine) that the fallback had revealed its
        # window before: then it loads visible and hears no change.
        main_report = client.report('main', 60)
        loaded_hidden = main_report is not None and main_report['visibility'] == 'hidden'
        expect(loaded_hidden or (main_report is not None and main_report['visibility'] == 'visible'
                                 and main_report['_at'] >= FALLBACK_S),
               f'main page loads hidden, or visible only after the fallback\'s time ({main_report})')

        main = wait_until(lambda: x.visible_windows(MAIN_TITLE), 120)
        revealed_at = client.elapsed()
        expect(main, 'main window revealed without app-ready')
        expect(FALLBACK_S <= revealed_at < FALLBACK_S + 40,
               f'revealed by the fallback, about 8 s after the start ({revealed_at:.1f} s)')
        expect(wait_until(lambda: not x.visible_windows(SPLASH_TITLE), 30), 'splash window gone after the reveal')
        if loaded_hidden:
            visible = client.report('visibility', 60)
            expect(visible is not None and visible['visibility'] == 'visible', 'main page sees itself visible')

        close_and_expect_exit(client, home)
    finally:
        client.stop()
        if failures:
            print(client.log())


def scenario_broken(args, x, home):
    client = Client(os.path.join(args.build, 'velmor-smoke-broken'), x, home)
    code = client.wait_exit(60)
    expect(code == 101, f'a front end without its splash page ends the process with 101 (got {code})')
    client.read_to_end()
    message = ''.join(client.stderr)
    expect('splashscreen.html' in message, f'the message on standard error says why ({message.strip()})')
    expect(not x.visible_windows(SPLASH_TITLE) and not x.visible_windows(MAIN_TITLE), 'no window opened')
    client.stop()

    # No display at all: the application cannot be built.
    env_home = Home()
    try:
        process = subprocess.run([os.path.join(args.build, 'velmor-client')], capture_output=True, text=True,
                                 timeout=60, env={'PATH': os.environ.get('PATH', ''), **env_home.env})
        expect(process.returncode == 101, f'without a display the client ends with 101 (got {process.returncode})')
        expect(process.stderr.strip() != '', f'with a message on standard error ({process.stderr.strip()})')
    finally:
        env_home.remove()


def scenario_installer(args, x, home):
    client = Client(os.path.join(args.build, 'velmor-smoke-silent'), x, home, {'SMOKE_TOKEN': 'installer'})
    try:
        expect(client.report('main', 60) is not None, 'the main page is up')
        expect(wait_until(lambda: x.visible_windows(SPLASH_TITLE), 30), 'the splash window is up')
        home.open_gate('installer')
        expect(client.report("installer-started", 60) is not None, 'the page asked for the exit twice')
        code = client.wait_exit(60)
        expect(code == 0, f'the client ends once, with exit code 0 (got {code})')
    finally:
        client.stop()
        if failures:
            print(client.log())


def scenario_client(args, x, home):
    client = Client(os.path.join(args.build, 'velmor-client'), x, home)
    try:
        main = wait_until(lambda: x.visible_windows(MAIN_TITLE), 120)
        expect(main, 'the client reveals its main window')
        expect(wait_until(lambda: not x.visible_windows(SPLASH_TITLE), 30), 'and its splash window goes')
        if main:
            # The boot scene is a plain gradient (a spread of about 0.02);
            # the first screen, the first-run dialog over sign-in, about 0.1.
            # Once the picture has passed half way, it is kept as soon as it
            # stops changing (the dialog has come in) and judged as it is.
            shot = os.path.join(args.build, 'client-main.png')

            def spread_now():
                return x.try_screenshot(main[0], shot) and picture_spread(shot) > FIRST_SCREEN_SPREAD

            wait_until(spread_now, 120, 0.5)
            expect(x.steady_picture(main[0], shot), 'the first screen stops changing')
            spread = picture_spread(shot)
            expect(spread > FIRST_SCREEN_SPREAD, f'the client paints its first screen ({spread:.3f} in {shot})')
            size = subprocess.run(['identify', '-format', '%w %h', shot], capture_output=True, text=True).stdout
            expect(size.strip() == '1280 820', f'screenshot {shot} is 1280 x 820 ({size})')
        expect(client.process.poll() is None, 'the client is still running')
    finally:
        client.stop()


# Fixture only: once the dashboard shows its cards and nothing on it moves
# any more (no toast, no entrance, the boot layer gone; twice in a row), and
# two frames later, the plugin says so to the service.
DASHBOARD_PLUGIN = """import { api } from 'api';

export default { routes: [{ name: 'dashboard-smoke', render(root) { root.textContent = 'dashboard smoke'; } }] };

let quiet = 0;
const timer = setInterval(() => {
  const moving = document.getAnimations().some((a) => a.playState === 'running'
    && a.effect && a.effect.getTiming().iterations !== Infinity);
  const busy = moving || document.getElementById('boot-splash') || !document.querySelector('#__shell .card')
    || document.querySelector('#toasts .toast');
  quiet = busy ? 0 : quiet + 1;
  if (quiet < 2) return;
  clearInterval(timer);
  requestAnimationFrame(() => requestAnimationFrame(() => {
    api.get('backend/api/smoke_settled.php').catch(() => {});
  }));
}, 250);
"""


def scenario_dashboard(args, x, home):
    """The client itself, signed in at the fake service, on its dashboard:
    the picture of the README (build/client-dashboard.png)."""
    service = Service(args.node)
    data = os.path.join(home.env['XDG_DATA_HOME'], 'VelmorClientWeb')
    plugin = os.path.join(data, 'plugins', 'dashboard-smoke')
    os.makedirs(plugin, exist_ok=True)
    with open(os.path.join(data, 'config.json'), 'w') as out:
        json.dump({'base_url': service.url}, out)
    manifest = {'format': 'velmor-plugin', 'id': 'dashboard-smoke', 'name': '首页烟测', 'version': '1.0.0',
                'entry': 'index.js'}
    with open(os.path.join(plugin, 'manifest.json'), 'w', encoding='utf-8') as out:
        json.dump(manifest, out, ensure_ascii=False)
    with open(os.path.join(plugin, 'index.js'), 'w', encoding='utf-8') as out:
        out.write(DASHBOARD_PLUGIN)
    client = Client(os.path.join(args.build, 'velmor-client'), x, home,
                    {'NO_PROXY': '127.0.0.1', 'no_proxy': '127.0.0.1'})
    try:
        main = wait_until(lambda: x.visible_windows(MAIN_TITLE), 120)
        settled = wait_until(lambda: service.find(lambda r: r['endpoint'] == 'smoke_settled.php'), 240)
        if expect(main and settled, 'the client reveals its main window and its dashboard comes to rest'):
            shot = os.path.join(args.build, 'client-dashboard.png')
            expect(x.steady_picture(main[0], shot), 'the picture of the dashboard is steady')
            # The dashboard holds the cards and the calendar: about twice the
            # detail of the boot scene (0.07 against 0.03 in standard
            # deviation).
            spread = picture_spread(shot)
            expect(spread > 0.05, f'the client paints its dashboard ({spread:.3f} in {shot})')
        expect(client.process.poll() is None, 'the client is still running')
    finally:
        client.stop()
        service.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', required=True)
    parser.add_argument('--node', default='node')
    parser.add_argument('--home')
    parser.add_argument('--fresh-home', action='store_true')
    parser.add_argument('scenario', choices=['ready', 'silent', 'broken', 'installer', 'client', 'dashboard'])
    args = parser.parse_args()
    home = Home(args.home, args.fresh_home)
    try:
        with XServer() as x:
            globals()['scenario_' + args.scenario](args, x, home)
    finally:
        home.remove()
    print(f'{args.scenario}: {len(failures)} failed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
