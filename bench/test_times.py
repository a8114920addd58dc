#!/usr/bin/env python3
"""How long each test entry of a ctest run took, slowest first.

  test_times.py <junit file> [<output file>]

Reads the JUnit file that `ctest --output-junit` writes and prints (or writes
to the output file) one line per entry: its seconds, its verdict and its
name; before them the run's wall time and the entries' sum, and the sum of
each family of entries (the part of the name before its first "." or "/":
"web", "smoke", a GoogleTest suite), so that the slow ones are seen.
`scripts/test` leaves the table of its run in build/test-times.txt.
"""

import sys
import xml.etree.ElementTree as ElementTree


def family(name):
    for index, char in enumerate(name):
        if char in './':
            return name[:index]
    return name


def read_entries(path):
    """(wall seconds or None, [(seconds, verdict, name)]) of a JUnit file."""
    root = ElementTree.parse(path).getroot()
    suite = root if root.tag == 'testsuite' else root.find('testsuite')
    if suite is None:
        raise ValueError(f'{path}: no testsuite element')
    entries = []
    for case in suite.iter('testcase'):
        verdict = case.get('status') or 'run'
        if case.find('failure') is not None:
            verdict = 'failed'
        elif case.find('skipped') is not None or verdict in ('notrun', 'disabled'):
            verdict = 'skipped'
        else:
            verdict = 'passed'
        entries.append((float(case.get('time') or 0), verdict, case.get('name') or '?'))
    wall = suite.get('time')
    return (float(wall) if wall else None), entries


def entries_text(count):
    return f'{count} entry' if count == 1 else f'{count} entries'


def table(wall, entries):
    entries = sorted(entries, key=lambda entry: (-entry[0], entry[2]))
    total = sum(seconds for seconds, _, _ in entries)
    lines = [f'{entries_text(len(entries))}, {total:.1f} s of entry time'
             + (f' in {wall:.1f} s of wall time' if wall is not None else '')]
    families = {}
    for seconds, _, name in entries:
        count, sum_seconds = families.get(family(name), (0, 0.0))
        families[family(name)] = (count + 1, sum_seconds + seconds)
    for name, (count, seconds) in sorted(families.items(), key=lambda item: (-item[1][1], item[0])):
        lines.append(f'  {name}: {entries_text(count)}, {seconds:.1f} s')
    lines.append('')
    width = max((len(f'{seconds:.2f}') for seconds, _, _ in entries), default=4)
    for seconds, verdict, name in entries:
        lines.append(f'{seconds:>{width}.2f}  {verdict:<7}  {name}')
    return '\n'.join(lines) + '\n'


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    text = table(*read_entries(argv[1]))
    if len(argv) == 3:
        with open(argv[2], 'w', encoding='utf-8') as out:
            out.write(text)
    else:
        sys.stdout.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
