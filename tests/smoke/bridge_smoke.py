#!/usr/bin/env python3
"""What a page or plugin has through window.velmorHost, in the real client.

  bridge_smoke.py --build <build folder>

The fixture velmor-smoke-bridge (fixture-ui/bridge) runs its probes in both
windows. Before the reveal the two pages send each other events with emitTo
and each records everything it hears; operations on the other window are
refused. After the reveal the main page answers every read-only query, which
the test compares with what X says of the window (also after moving and
resizing it from outside), is refused every operation that would change a
window or the application, and opens message boxes and save dialogs that the
test answers with the keyboard. GTK's settings in the private home prefer the
dark theme, so the theme query has something to report. Pictures of a
message box and a save dialog land in the build folder.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from smoke_lib import MAIN_TITLE, Checks, SPLASH_TITLE, Client, Home, XServer, wait_until  # noqa: E402

FLAGS = ['isMaximized', 'isMinimized', 'isFullscreen', 'isDecorated', 'isResizable', 'isClosable', 'isMaximizable',
         'isMinimizable']
APP = {'app.name': '澜序客户端', 'app.version': '2.3.4', 'app.frameworkVersion': '1.1.0',
       'app.identifier': 'com.velmor.client'}
PAYLOAD = {'text': '</script><b>"\'\u2028', 'list': [1, 2.5, None]}

# The message boxes of the page, in its order: the keys that answer each and
# the answer the page must get.
MESSAGES = [
    ('Return', 'ok'),
    ('Escape', None),
    ('alt+n', 'no'),
    ('Return', 'yes'),
    ('alt+c', 'cancel'),
]

expect = Checks()
failures = expect.failures


def check_values(label, values, expected):
    for key, value in expected.items():
        expect(values.get(key) == value, f'{label}: {key} is {value!r} (got {values.get(key)!r})')


def check_heard(label, heard, allowed, once):
    names = [event['event'] for event in heard]
    expect(set(names) <= allowed, f'{label} heard only events sent to it ({names})')
    for name in once:
        expect(names.count(name) == 1, f'{label} heard {name} once ({names})')


def dialog_is_modal(x, dialog, label):
    # Found as a window transient for the main one: it belongs to it.
    expect('_NET_WM_STATE_MODAL' in x.properties(dialog), f'{label} belongs to the main window and is modal')


def main_window_unchanged(x, main, start, when):
    """Nothing of what the refused operations would have done to the main
    window, nor another window."""
    expect(x.visible_windows(MAIN_TITLE) == [main], f'{when}: main window still visible, under its own title')
    expect(x.geometry(main) == (1280, 820) and x.origin(main) == start,
           f'{when}: main window still 1280 x 820 where it was ({x.geometry(main)} at {x.origin(main)})')
    props = x.properties(main)
    expect('program specified minimum size: 1024 by 660' in props and 'maximum size' not in props,
           f'{when}: its size limits unchanged')
    expect('_NET_WM_STATE_FULLSCREEN' not in props and '_NET_WM_STATE_ABOVE' not in props,
           f'{when}: neither fullscreen nor above the others')
    windows = x.client_windows()
    expect(windows == [main], f'{when}: no other window opened ({windows})')


def scenario(args, x, home, client):
    splash = client.report('splash-queries', 90)
    if expect(splash, 'the splash page answered its queries'):
        values = splash['values']
        check_values('splash', values, {
            'win.title': SPLASH_TITLE, 'win.size': {'width': 1280, 'height': 820}, 'win.scaleFactor': 1,
            'win.theme': 'dark', 'win.isResizable': False, 'win.isDecorated': False, 'win.isMaximized': False,
            'win.isFullscreen': False, 'win.isClosable': True, 'win.labels': ['splashscreen', 'main'], **APP})
    splash_heard = client.report('splash-heard', 60)
    if expect(splash_heard, 'the splash page heard the end of the probe, after the refused operations on it'):
        heard = splash_heard['heard']
        check_heard('the splash page', heard, {'main-up', 'probe-to', 'probe-done'}, ['probe-to', 'probe-done'])
        probe = next((event for event in heard if event['event'] == 'probe-to'), None)
        expect(probe and probe['payload'] == PAYLOAD, f'the event for the splash window kept its payload ({probe})')

    expect(client.report('queries-ready', 90), 'the main page is revealed and ready for its queries')
    main = wait_until(lambda: x.visible_windows(MAIN_TITLE), 30)
    if not expect(main, 'main window visible'):
        return
    main = main[0]
    expect(wait_until(lambda: not x.visible_windows(SPLASH_TITLE), 30), 'splash window gone')
    x.run('xdotool', 'mousemove', '700', '400')
    home.open_gate('pointer')
    queries = client.report('queries', 30)
    if expect(queries, 'the main page answered its queries'):
        values = queries['values']
        ax, ay = x.origin(main)
        width, height = x.geometry(main)
        expect((width, height) == (1280, 820), f'the main window is 1280 x 820 ({width} x {height})')
        check_values('main', values, {
            'win.position': {'x': ax, 'y': ay}, 'win.size': {'width': width, 'height': height},
            'win.scaleFactor': 1, 'win.title': MAIN_TITLE, 'win.theme': 'dark',
            'win.cursorPosition': {'x': 700, 'y': 400}, 'win.labels': ['main'], **APP})
        check_values('main', values, dict(zip(['win.' + f for f in FLAGS],
                                              [False, False, False, False, True, True, True, True])))
        monitors = [{k: v for k, v in monitor.items() if k != 'name'} for monitor in values.get('win.monitors', [])]
        expect(monitors == [{'position': {'x': 0, 'y': 0}, 'size': {'width': 1920, 'height': 1080}, 'scaleFactor': 1}],
               f'main: win.monitors is the one 1920 x 1080 screen ({values.get("win.monitors")})')

    start = (ax, ay) if queries else x.origin(main)
    if expect(client.report('move-ready', 30), 'the page waits for the window to move'):
        x.run('xdotool', 'windowmove', main, '100', '60')
        x.run('xdotool', 'windowsize', main, '1100', '700')
        wait_until(lambda: x.geometry(main) == (1100, 700) and x.origin(main) == (100, 60), 60)
        home.open_gate('moved')
        moved = client.report('moved', 30)
        expect(moved and moved['now'] == {'position': {'x': 100, 'y': 60}, 'size': {'width': 1100, 'height': 700}},
               f'position and size follow the window moved and resized from outside ({moved})')
    x.run('xdotool', 'windowsize', main, '1280', '820')
    x.run('xdotool', 'windowmove', main, str(start[0]), str(start[1]))
    wait_until(lambda: x.geometry(main) == (1280, 820) and x.origin(main) == start, 60)
    home.open_gate('restored')

    # The refusals are checked at once, and again once the dialogs below
    # have come and gone: by then anything a refused operation would have
    # started later (a resize on the next frame) has happened too.
    forbidden = client.report('forbidden-done', 60)
    if expect(forbidden, 'the page tried the forbidden operations'):
        main_window_unchanged(x, main, start, 'after the refused operations')
    home.open_gate('checked')

    seen = []

    def next_dialog(label, options, title=None):
        """The dialog the page has just asked for: mapped, with its title,
        and not one answered before."""
        dialog = x.dialog(main, 60, title, seen)
        if expect(dialog, f'{label} opens ({options})'):
            seen.append(dialog)
            dialog_is_modal(x, dialog, label)
        return dialog

    def closes(dialog, label):
        expect(wait_until(lambda: not x.viewable(dialog), 60), f'{label} closes once answered')

    for index, (key, answer) in enumerate(MESSAGES):
        asked = client.report('message', 60, index=index)
        title = asked and asked['options']['title']
        dialog = asked and next_dialog(f'message box {index}', asked['options'], title)
        if not dialog:
            continue
        expect(f'_NET_WM_NAME(UTF8_STRING) = "{title}"' in x.properties(dialog),
               f'message box {index} has the title {title!r} as text')
        if index in (0, 3):
            shot = os.path.join(args.build, f'smoke-bridge-message-{index}.png')
            x.steady_picture(dialog, shot)
            print(f'   (picture: {shot})')
        got = x.answer(dialog, lambda: x.press(dialog, key),
                       lambda: client.report('message-answer', 0, index=index))
        expect(got and got['answer'] == {'resolved': True, 'value': answer},
               f'message box {index} answered with {key}: {answer!r} ({got and got["answer"]})')
        closes(dialog, f'message box {index}')

    data = None
    for index in range(3):
        asked = client.report('save', 60, index=index)
        dialog = asked and next_dialog(f'save dialog {index}', asked['options'])
        if not dialog:
            continue
        default = asked['options']['defaultPath']
        if index == 0:
            data = os.path.dirname(default)
            shot = os.path.join(args.build, 'smoke-bridge-save.png')
            x.steady_picture(dialog, shot)
            print(f'   (picture: {shot})')
            wanted = default

            def send():
                x.press(dialog, 'Return')  # takes the proposed folder and name
        elif index == 1:
            wanted = os.path.join(data or '/tmp', 'typed.txt')

            def send():
                x.enter_path(dialog, wanted, location=False)
        else:
            wanted = None

            def send():
                x.press(dialog, 'Escape')
        got = x.answer(dialog, send, lambda: client.report('save-answer', 0, index=index))
        expect(got and got['answer'] == {'resolved': True, 'value': wanted},
               f'save dialog {index} answers {wanted!r} ({got and got["answer"]})')
        closes(dialog, f'save dialog {index}')

    if forbidden:
        main_window_unchanged(x, main, start, 'after the dialogs')

    probes = client.report('probes', 60)
    expect(probes is not None, 'the page finished its probes')
    for result in (probes or {}).get('results', []):
        expect(result['ok'], 'probe: ' + result['name'] + ('' if result['ok'] else f' -> {result["detail"]}'))
    if probes:
        check_heard('the main page', probes['heard'], {'splash-up', 'probe-back'}, ['probe-back'])
    error = client.report('error', 0)
    expect(error is None, f'no error in the probe pages {error}')

    home.open_gate('close')
    code = client.wait_exit(60)
    expect(code == 0, f'closing main ends the process with exit code 0 (got {code})')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', required=True)
    args = parser.parse_args()
    home = Home()
    try:
        settings = os.path.join(home.env['XDG_CONFIG_HOME'], 'gtk-3.0')
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, 'settings.ini'), 'w') as out:
            out.write('[Settings]\ngtk-application-prefer-dark-theme=true\n')
        with XServer() as x:
            client = Client(os.path.join(args.build, 'velmor-smoke-bridge'), x, home)
            try:
                scenario(args, x, home, client)
            finally:
                client.stop()
                if failures:
                    print(client.log())
    finally:
        home.remove()
    print(f'bridge: {len(failures)} failed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
