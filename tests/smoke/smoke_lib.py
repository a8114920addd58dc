"""Running a client of the framework under its own Xvfb, for the smoke tests
and the bridge benchmark: a private X server, a private home, the fixture's
reports (lines "SMOKE <json>" on standard output) and X11 window queries."""

import json
import os
import shutil
import subprocess
import tempfile
import threading
import time

SPLASH_TITLE = '澜序'
MAIN_TITLE = '澜序 · 知行渐进'
# Environment of a client that may reach loopback only: anything that would
# leave the machine goes through a proxy on a closed local port.
LOOPBACK_ONLY = {'http_proxy': 'http://127.0.0.1:9', 'https_proxy': 'http://127.0.0.1:9', 'no_proxy': '127.0.0.1,localhost'}


def wait_until(predicate, timeout, interval=0.1):
    """Polls predicate until it returns something truthy; returns that, or
    None once timeout seconds have passed."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


class Checks:
    """expect(condition, message): prints each check as it is made and keeps
    the messages of those that failed in `failures`; returns condition."""

    def __init__(self):
        self.failures = []

    def __call__(self, condition, message):
        print(('ok: ' if condition else 'FAIL: ') + message)
        if not condition:
            self.failures.append(message)
        return condition


class XServer:
    """An Xvfb on a display it picks itself (-displayfd), so parallel runs
    never race for a display number."""

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ['Xvfb', '-displayfd', str(write_end), '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b''
        with os.fdopen(read_end, 'rb') as pipe:
            while not number.endswith(b'\n'):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError('Xvfb did not start')
                number += chunk
        self.display = ':' + number.decode().strip()
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()

    def run(self, *command):
        result = subprocess.run(command, env={**os.environ, 'DISPLAY': self.display},
                                capture_output=True, text=True)
        return result.stdout if result.returncode == 0 else ''

    def visible_windows(self, title):
        """Ids of the viewable windows whose title is exactly title."""
        out = self.run('xdotool', 'search', '--onlyvisible', '--name', '^' + title + '$')
        return [line for line in out.split() if line]

    def main_window_handed_over(self, timeout):
        """The ids of the main window once the splash window has handed over
        to it, or None. Until then the main window is up beneath the splash
        (drawing its page), and input to it would land on the splash."""
        main = wait_until(lambda: self.visible_windows(MAIN_TITLE), timeout)
        if main and wait_until(lambda: not self.visible_windows(SPLASH_TITLE), timeout):
            return main
        return None

    def window_info(self, window):
        """What xwininfo says of a window, as numbers: 'Width', 'Height',
        'Absolute upper-left X', ... (0 for what it does not say)."""
        values = {}
        for line in self.run('xwininfo', '-id', window).splitlines():
            key, _, value = line.strip().partition(':')
            try:
                values[key] = int(value.strip())
            except ValueError:
                pass
        return lambda key: values.get(key, 0)

    def geometry(self, window):
        info = self.window_info(window)
        return info('Width'), info('Height')

    def origin(self, window):
        """The absolute position of a window's top-left corner."""
        info = self.window_info(window)
        return info('Absolute upper-left X'), info('Absolute upper-left Y')

    def properties(self, window):
        return self.run('xprop', '-id', window)

    def viewable(self, window):
        return 'IsViewable' in self.run('xwininfo', '-id', window)

    def focused(self):
        """The top-level window that has the keyboard focus."""
        return self.run('xdotool', 'getwindowfocus').strip()

    def focus(self, window, timeout=60):
        """Gives a window the keyboard focus once it is mapped; True once X
        says it has it, False if it never did within timeout seconds."""
        def taken():
            if not self.viewable(window):
                return False
            if self.focused() != window:
                self.run('xdotool', 'windowfocus', window)
            return self.focused() == window
        return bool(wait_until(taken, timeout))

    def press(self, window, *keys):
        """Sends keys to a window once it is mapped and has the focus;
        False (nothing sent) if it never got there."""
        if not self.focus(window):
            return False
        self.run('xdotool', 'key', *keys)
        return True

    def type_text(self, window, text):
        """Types text into the focused widget of a window, as press."""
        if not self.focus(window):
            return False
        self.run('xdotool', 'type', '--delay', '20', text)
        return True

    def client_windows(self):
        return self.run('xdotool', 'search', '--onlyvisible', '--class', 'com.velmor.client').split()

    def transient_for(self, window):
        """The window id a dialog is transient for, or None."""
        for line in self.properties(window).splitlines():
            if line.startswith('WM_TRANSIENT_FOR(WINDOW)'):
                return str(int(line.rsplit('#', 1)[1].strip(), 16))
        return None

    def other_window(self, main):
        """A visible window of the client other than main (an open dialog),
        or None."""
        others = [window for window in self.client_windows() if window != main]
        return others[0] if others else None

    def dialog(self, main, timeout=60, title=None, seen=()):
        """A mapped dialog of the main window (transient for it), waiting up
        to timeout seconds: one with that title, and none of the windows in
        seen (dialogs answered before, which may still be going)."""
        def find():
            for window in self.client_windows():
                if window == main or window in seen or self.transient_for(window) != main:
                    continue
                if title is None or f'_NET_WM_NAME(UTF8_STRING) = "{title}"' in self.properties(window):
                    return window
            return None
        return wait_until(find, timeout)

    def answer(self, dialog, send, answered, timeout=60, tries=4, per_try=15):
        """Answers a dialog with send() (keys to the focused dialog), once it
        is mapped and focused, until answered() says it took them. A dialog
        that takes its keys closes; keys that came while it was still being
        set up are lost, and are sent again as long as the same dialog is
        still up and has not answered. Returns what answered() returned, or
        None."""
        for _ in range(tries):
            if not self.focus(dialog):
                break
            send()
            wait_until(lambda: answered() or not self.viewable(dialog), per_try)
            got = answered()
            if got:
                return got
            if not self.viewable(dialog):
                return wait_until(answered, timeout)
        return None

    def enter_path(self, dialog, path, location=True):
        """Types a path into a GTK file dialog's location field (the name
        field of a save dialog: location=False) and accepts it. The field
        completes what is typed while the folders named in it are read; a
        Return that comes meanwhile is taken by the completion, so it is
        sent once the dialog has stopped changing."""
        if location and not self.press(dialog, 'ctrl+l'):
            return False
        if not (self.press(dialog, 'ctrl+a') and self.type_text(dialog, path)):
            return False
        with tempfile.TemporaryDirectory() as folder:
            self.steady_picture(dialog, os.path.join(folder, 'typed.png'), 30)
        return self.press(dialog, 'Return')

    def screenshot(self, window, path):
        """A window's picture in path; raises CalledProcessError when none
        could be taken (the window went, or the grab hung for a minute on a
        window going away), with no file left at path."""
        command = ['import', '-window', window, path]
        try:
            subprocess.run(command, env={**os.environ, 'DISPLAY': self.display}, check=True, capture_output=True,
                           timeout=60)
        except (subprocess.CalledProcessError, subprocess.TimeoutExpired):
            if os.path.exists(path):
                os.remove(path)
            raise subprocess.CalledProcessError(1, command)

    def try_screenshot(self, window, path):
        """screenshot, True when it took one."""
        try:
            self.screenshot(window, path)
            return True
        except subprocess.CalledProcessError:
            return False

    def steady_picture(self, window, path, timeout=60, moving=()):
        """Takes a window's picture until two in a row are the same (what
        the window shows has stopped changing); True once they are. The
        boxes in moving ({x, y, w, h} in the window) hold what changes by
        design, a running countdown say, and are left out of the
        comparison."""
        previous = path + '.previous.png'

        def steady():
            if os.path.exists(path):
                os.replace(path, previous)
            return self.try_screenshot(window, path) and os.path.exists(previous) \
                and same_picture(previous, path, moving)

        if os.path.exists(path):
            os.remove(path)
        try:
            return bool(wait_until(steady, timeout, 0.3))
        finally:
            if os.path.exists(previous):
                os.remove(previous)


class Home:
    """HOME and the XDG folders of one client run."""

    def __init__(self, path=None, fresh=False):
        self.temporary = path is None
        self.path = path or tempfile.mkdtemp(prefix='velmor-smoke-')
        if fresh and os.path.exists(self.path):
            shutil.rmtree(self.path)
        os.makedirs(self.path, exist_ok=True)
        self.gates = os.path.join(self.path, 'gates')
        os.makedirs(self.gates, exist_ok=True)
        for name in os.listdir(self.gates):
            os.remove(os.path.join(self.gates, name))
        runtime = os.path.join(self.path, 'runtime')
        os.makedirs(runtime, exist_ok=True)
        os.chmod(runtime, 0o700)
        self.env = {
            'HOME': self.path,
            'XDG_DATA_HOME': os.path.join(self.path, 'data'),
            'XDG_CONFIG_HOME': os.path.join(self.path, 'config'),
            'XDG_CACHE_HOME': os.path.join(self.path, 'cache'),
            'XDG_RUNTIME_DIR': runtime,
            'SMOKE_GATE_DIR': self.gates,
        }

    def open_gate(self, name):
        with open(os.path.join(self.gates, name), 'w'):
            pass

    def remove(self):
        if self.temporary:
            shutil.rmtree(self.path, ignore_errors=True)


class Client:
    """One client process and the reports its pages send."""

    def __init__(self, executable, xserver, home, extra_env=None, args=()):
        env = {
            'PATH': os.environ.get('PATH', '/usr/bin:/bin'),
            'LANG': 'C.UTF-8',
            'DISPLAY': xserver.display,
            'GDK_BACKEND': 'x11',
            'NO_AT_BRIDGE': '1',
            # Without a session bus GTK's settings would try to start one.
            'GSETTINGS_BACKEND': 'memory',
            **home.env,
            **(extra_env or {}),
        }
        self.reports = []
        self.output = []
        self.lock = threading.Condition()
        self.started = time.monotonic()
        self.started_epoch_ms = time.time() * 1000
        self.process = subprocess.Popen([executable, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL)
        self.stderr = []
        self.readers = [threading.Thread(target=self._read, daemon=True),
                        threading.Thread(target=self._read_errors, daemon=True)]
        for reader in self.readers:
            reader.start()

    def _read(self):
        for raw in self.process.stdout:
            line = raw.decode('utf-8', 'replace').rstrip('\n')
            with self.lock:
                self.output.append(line)
                if line.startswith('SMOKE '):
                    report = json.loads(line[6:])
                    report['_at'] = time.monotonic() - self.started
                    self.reports.append(report)
                self.lock.notify_all()

    def _read_errors(self):
        for raw in self.process.stderr:
            self.stderr.append(raw.decode('utf-8', 'replace'))

    def elapsed(self):
        return time.monotonic() - self.started

    def report(self, step, timeout, **match):
        """The first report of this step (and of the members in match),
        waiting up to timeout seconds."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for report in self.reports:
                    if report.get('step') == step and all(report.get(k) == v for k, v in match.items()):
                        return report
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.lock.wait(left)

    def wait_exit(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def read_to_end(self, timeout=30):
        """Once the process has ended: waits until all it wrote has been
        read."""
        for reader in self.readers:
            reader.join(timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def log(self):
        with self.lock:
            return '\n'.join(self.output[-60:]) + '\n--- stderr ---\n' + ''.join(self.stderr[-60:])


def pixel_rgb(path, px, py):
    """The colour of one pixel of a picture as (r, g, b), or None."""
    out = subprocess.run(['convert', path, '-format', f'%[pixel:p{{{px},{py}}}]', 'info:'],
                         capture_output=True, text=True).stdout.strip()
    digits = ''.join(c if c.isdigit() or c == ',' else ' ' for c in out).replace(' ', '')
    try:
        return tuple(int(v) for v in digits.split(',')[:3])
    except ValueError:
        return None


def same_picture(a, b, moving=()):
    """True when two pictures are the same but for the boxes in moving."""
    if moving:
        cover = ['-fill', 'black']
        for box in moving:
            cover += ['-draw', f"rectangle {box['x']},{box['y']} {box['x'] + box['w']},{box['y'] + box['h']}"]
        covered = []
        for picture in (a, b):
            covered.append(picture + '.covered.png')
            subprocess.run(['convert', picture, *cover, covered[-1]], capture_output=True)
        try:
            return same_picture(*covered)
        finally:
            for picture in covered:
                if os.path.exists(picture):
                    os.remove(picture)
    out = subprocess.run(['compare', '-metric', 'AE', a, b, 'null:'], capture_output=True, text=True)
    return out.stderr.strip() == '0'


def plain_share(path):
    """The share of a picture's most frequent colour (1 for a blank one)."""
    out = subprocess.run(['convert', path, '-format', '%c', 'histogram:info:-'], capture_output=True, text=True).stdout
    counts = [int(line.split(':')[0]) for line in out.splitlines() if ':' in line and line.split(':')[0].strip().isdigit()]
    return max(counts) / sum(counts) if counts else 1.0


def process_tree(pid):
    """pid and all of its descendants."""
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as stat:
                fields = stat.read().rsplit(')', 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    tree, todo = [], [pid]
    while todo:
        current = todo.pop()
        tree.append(current)
        todo.extend(children.get(current, []))
    return tree


def pss_kib(pids, field='Pss'):
    """The proportional set size of these processes, in KiB; with field
    'Pss_Anon', 'Pss_File' or 'Pss_Shmem', that part of it."""
    total = 0
    for pid in pids:
        try:
            with open(f'/proc/{pid}/smaps_rollup') as rollup:
                for line in rollup:
                    if line.startswith(field + ':'):
                        total += int(line.split()[1])
                        break
        except OSError:
            continue
    return total
