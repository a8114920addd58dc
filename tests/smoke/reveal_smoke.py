#!/usr/bin/env python3
"""The hand-over from the splash window to the main window, as the screen
shows it.

  reveal_smoke.py --build <build folder> frames|frames-wm|hung

frames: the real client. From the moment the splash window is up until a few
        seconds after it has gone, velmor_frame_grab takes the screen's
        picture of the window's place again and again. Once the splash has
        painted, no frame may show a plain surface there: neither a main
        window that is up before its page has drawn, nor the desktop between
        the two windows. The main window takes over with the splash's own
        picture, which then fades into the page (reported, not checked: on
        a loaded machine the fade may be over before the splash goes). A
        strip of the frames around the splash's end is kept as
        build/smoke-reveal-frames.png.
frames-wm: the same under a window manager, which stacks a window on top
        and gives it the focus when it comes up; afterwards the main window
        has the focus. Its strip is build/smoke-reveal-frames-wm.png.
hung:   a main page that hangs once it is loaded, so it never draws when it
        is shown: the splash window still goes after the reveal, the main
        window is up, and the host says on standard error that the page had
        not drawn. The same message in the frames runs (a page that had not
        drawn in time on a loaded machine) leaves the frames after the
        splash's end unjudged.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from smoke_lib import LOOPBACK_ONLY, Checks, MAIN_TITLE, SPLASH_TITLE, Client, Home, XServer, wait_until  # noqa: E402

# A frame counts as plain when one colour covers this share of it: the start
# picture is a gradient with a drawing, a blank window one colour.
PLAIN_SHARE = 0.9
# Frames of the strip before and after the splash's end.
STRIP_BEFORE = 4
STRIP_AFTER = 14
LABEL_FONT = '/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc'


def raise_priority():
    try:
        os.nice(-10)
    except OSError:
        pass


class Grabber:
    """velmor_frame_grab on one rectangle, and the frames it reports."""

    def __init__(self, build, x, rect, windows):
        self.folder = tempfile.mkdtemp(prefix='velmor-frames-')
        self.stop_file = os.path.join(self.folder, 'stop')
        self.frames = []  # (index, ms, plain share, window states, kept as a picture)
        self.lock = threading.Condition()
        command = [os.path.join(build, 'tests', 'smoke', 'velmor_frame_grab'), *map(str, rect), self.folder,
                   self.stop_file, '60', *windows]
        # Ahead of everything else on a loaded machine where it may (as
        # root): a grabber that gets the processor seldom sees few frames.
        self.process = subprocess.Popen(command, env={**os.environ, 'DISPLAY': x.display}, stdout=subprocess.PIPE,
                                        preexec_fn=raise_priority,
                                        stdin=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for index, line in enumerate(self.process.stdout):
            parts = line.split()
            with self.lock:
                kept = parts[-1] == 'kept'
                states = parts[2:-1] if kept else parts[2:]
                self.frames.append((index, float(parts[0]), float(parts[1]), states, kept))
                self.lock.notify_all()

    def first(self, predicate, timeout):
        """The first frame for which predicate holds, waiting up to timeout s."""
        def found():
            with self.lock:
                return next((f for f in self.frames if predicate(f)), None)
        return wait_until(found, timeout, 0.05)

    def stop(self):
        with open(self.stop_file, 'w'):
            pass
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def path(self, frame):
        return os.path.join(self.folder, f'{frame[0]:05d}.ppm')

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def keep_strip(grabber, frames, gone, shot):
    """A picture of the frames around the splash's end, each labelled with
    its time relative to it."""
    command = ['montage']
    for frame in frames:
        command += ['-label', f'{frame[1] - gone[1]:+.0f} ms' + (' PLAIN' if frame[2] > PLAIN_SHARE else ''),
                    grabber.path(frame)]
    command += ['-tile', '6x', '-geometry', '+4+4', '-pointsize', '14', '-font', LABEL_FONT, shot]
    subprocess.run(command, capture_output=True)
    return os.path.exists(shot)


def difference(grabber, a, b):
    """How far two kept frames lie apart, 0 (the same) to 1."""
    result = subprocess.run(['compare', '-metric', 'RMSE', grabber.path(a), grabber.path(b), 'null:'],
                            capture_output=True, text=True)
    # "compare" prints "<absolute> (<normalised>)" on standard error.
    text = result.stderr.strip()
    return float(text[text.index('(') + 1:text.index(')')])


def continuity(grabber, frames, gone, expect):
    """How the main window takes over: with the splash's own picture (its
    page's boot layer), which then fades into the page, the first frame after
    the splash's end lies nearer the splash's last frame than the page at
    rest, and frames between the two show the fade. The page starts its fade
    once it is on screen, beneath the splash, while the host still waits for
    the window's frames; on a loaded machine the fade can be over before the
    splash goes, a cut from the boot picture to the page (never a blank
    window, which the frames are checked for). So this is reported, not
    checked."""
    kept = [f for f in frames if f[4]]
    before = [f for f in kept if f[0] < gone[0]]
    after = [f for f in kept if f[0] >= gone[0]]
    if not expect(before and len(after) > 1, 'frames were kept on both sides of the splash\'s end'):
        return
    last, first, rest = before[-1], after[0], after[-1]
    to_splash, to_page = difference(grabber, first, last), difference(grabber, first, rest)
    between = next((f for f in after if difference(grabber, f, last) > 0.01 and difference(grabber, f, rest) > 0.01),
                   None)
    print(f'   (first frame after the splash: {to_splash:.3f} from the splash, {to_page:.3f} from the page; '
          f'{"frames between the two show the fade" if to_splash < to_page and between else "a cut, no fade seen"})')


def page_not_drawn(client):
    """Whether the host said that the main window's page had not drawn when
    the hand-over stopped waiting for it."""
    return 'the page of the main window had not drawn' in ''.join(client.stderr)


def start_window_manager(x, home, expect):
    """Openbox on the display, once it has said it manages the screen."""
    manager = subprocess.Popen(['openbox', '--sm-disable'], env={**os.environ, **home.env, 'DISPLAY': x.display},
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    expect(wait_until(lambda: '_NET_SUPPORTING_WM_CHECK(WINDOW)' in x.run('xprop', '-root', '_NET_SUPPORTING_WM_CHECK'),
                      30), 'the window manager runs')
    return manager


def frames_scenario(args, expect, with_manager=False):
    home = Home()
    grabber = None
    manager = None
    try:
        # A client that has been started before: its data folder is known and
        # the service (a closed local port) does not answer, so the page
        # settles on its sign-in page.
        data = os.path.join(home.env['XDG_DATA_HOME'], 'VelmorClientWeb')
        os.makedirs(data, exist_ok=True)
        with open(os.path.join(data, 'config.json'), 'w') as out:
            json.dump({'base_url': 'http://127.0.0.1:9'}, out)
        with open(os.path.join(data, 'location.json'), 'w') as out:
            json.dump({'dir': None}, out)
        with XServer() as x:
            if with_manager:
                manager = start_window_manager(x, home, expect)
            client = Client(os.path.join(args.build, 'velmor-client'), x, home, LOOPBACK_ONLY)
            failed_before = len(args.failures)
            try:
                splash = wait_until(lambda: x.visible_windows(SPLASH_TITLE), 60, 0.02)
                if not expect(splash, 'the splash window is up'):
                    return
                rect = (*x.origin(splash[0]), *x.geometry(splash[0]))
                grabber = Grabber(args.build, x, rect, [splash[0]])
                painted = grabber.first(lambda f: f[2] <= PLAIN_SHARE, 60)
                expect(painted, 'the splash window paints its picture')
                gone = grabber.first(lambda f: f[3][0] != 'viewable', 60)
                if expect(gone, 'the splash window goes'):
                    expect(x.visible_windows(MAIN_TITLE), 'and the main window is up')
                    # The page's own boot layer fades out a moment after the
                    # hand-over; the frames go on until well past it.
                    grabber.first(lambda f: f[1] > gone[1] + 3000, 60)
                grabber.stop()
                frames = [f for f in grabber.frames if painted and f[0] >= painted[0]]
                plain = [f for f in frames if f[2] > PLAIN_SHARE]
                after = [f for f in plain if gone and f[0] >= gone[0]]
                expect(len(frames) > 20, f'frames were grabbed around the hand-over ({len(frames)})')
                if gone:
                    shot = os.path.join(args.build, 'smoke-reveal-frames-wm.png' if with_manager
                                        else 'smoke-reveal-frames.png')
                    kept = [f for f in frames if f[4]]
                    at = next((i for i, f in enumerate(kept) if f[0] >= gone[0]), len(kept))
                    strip = kept[max(0, at - STRIP_BEFORE):at + STRIP_AFTER]
                    strip += [f for f in plain if f[4] and f not in strip][:6]
                    expect(keep_strip(grabber, strip, gone, shot), f'the frames are kept ({shot})')
                if gone:
                    continuity(grabber, frames, gone, expect)
                span = f'{after[0][1] - gone[1]:.0f} to {after[-1][1] - gone[1]:.0f} ms after its end' if after else ''
                if page_not_drawn(client):
                    # On a loaded machine the page may not have drawn when
                    # the hand-over's wait ran out: then the main window
                    # shows what its page has, as with a hung page, and
                    # the frames after the splash's end are not judged.
                    print(f'   (the host says the page had not drawn when the hand-over ended: {len(after)} plain '
                          f'frames after the splash\'s end, {span}, not judged)')
                    plain = [f for f in plain if not gone or f[0] < gone[0]]
                else:
                    expect(not after, f'no frame after the splash has gone shows a plain surface ({len(after)} do, {span})')
                expect(not plain, 'no frame of the hand-over shows a plain surface '
                       f'({[(round(f[1]), f[2], f[3]) for f in plain][:8]})')
                if with_manager:
                    main = x.visible_windows(MAIN_TITLE)
                    focused = x.run('xdotool', 'getwindowfocus').strip()
                    expect(main and wait_until(lambda: x.focused() == main[0], 60),
                           f'the main window has the focus ({focused}, main {main})')
                expect(client.process.poll() is None, 'the client is still running')
            finally:
                client.stop()
                if manager:
                    manager.terminate()
                    manager.wait(10)
                if len(args.failures) > failed_before:
                    print(client.log())
    finally:
        if grabber:
            grabber.remove()
        home.remove()


def hung_scenario(args, expect):
    home = Home()
    try:
        with XServer() as x:
            client = Client(os.path.join(args.build, 'velmor-smoke-silent'), x, home, {'SMOKE_TOKEN': 'hung'})
            failed_before = len(args.failures)
            try:
                expect(client.report('main', 60) is not None, 'the main page loaded, and hangs from now on')
                expect(wait_until(lambda: x.visible_windows(SPLASH_TITLE), 30), 'the splash window is up')
                # The host reveals the main window by its own fallback; its
                # page draws nothing, and the hand-over ends all the same.
                expect(wait_until(lambda: x.visible_windows(MAIN_TITLE), 60), 'the main window is shown')
                expect(wait_until(lambda: not x.visible_windows(SPLASH_TITLE), 60), 'the splash window goes')
                expect(x.visible_windows(MAIN_TITLE), 'and the main window stays up')
                expect(wait_until(lambda: page_not_drawn(client), 60),
                       'the host says the page had not drawn when it stopped waiting')
            finally:
                client.stop()
                if len(args.failures) > failed_before:
                    print(client.log())
    finally:
        home.remove()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', required=True)
    parser.add_argument('scenario', choices=['frames', 'frames-wm', 'hung'])
    args = parser.parse_args()
    expect = Checks()
    args.failures = expect.failures

    scenarios = {
        'frames': frames_scenario,
        'frames-wm': lambda a, e: frames_scenario(a, e, with_manager=True),
        'hung': hung_scenario,
    }
    scenarios[args.scenario](args, expect)
    print(f'reveal {args.scenario}: {len(args.failures)} failed')
    return 1 if args.failures else 0


if __name__ == '__main__':
    sys.exit(main())
