#!/usr/bin/env python3
"""What a theme package's style sheet costs the page in the client's own
engine, under one Xvfb.

  python3 bench/run_theme_bench.py --build build [--rounds 3] [--levels 10000,40000] [--depths 128,256]

Each round starts build/velmor-bench-theme (a client of the real framework
whose app:// scheme serves the client's ui/ with the bench page of
bench/theme-ui/ as its main page) with a fresh home, and its page measures
one sheet after another (see bench/theme-ui/js/bench-theme.mjs): the
deepest sheets the theme checks let through, in every kind of bracket, and
3 MiB of them; for contrast ordinary rules up to the size limit, the deep
sheets of --levels and 3 MiB nested --depths deep. Every sheet is applied by
the engine alone (put into the package's style element) and, when both
checks let it through, as the client applies a chosen package at start (the
host's import, then restoreTheme: list_themes, the page's check,
applyTheme); after each apply one style resolution and the next frame.

Prints one JSON object per sheet and round, and a summary: for each sheet
the median over the rounds of each figure (apply, the style resolution
after it, the next frame, their total; the page's and the host's check),
then the same as a table. Nothing is asserted."""

import argparse
import json
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'smoke'))
from smoke_lib import Client, Home, XServer  # noqa: E402

FIGURES = ['applyMs', 'styleMs', 'frameMs', 'totalMs']
CHECKS = ['pageCheckMs', 'hostCheckMs']


def numbers(text):
    return [int(part) for part in text.split(',') if part]


def bench_round(x, build, plan, timeout):
    home = Home()
    try:
        client = Client(os.path.join(build, 'velmor-bench-theme'), x, home, {'BENCH_PLAN': json.dumps(plan)})
        try:
            results = client.report('results', timeout)
            if not results:
                error = client.report('error', 0)
                raise RuntimeError('no results: ' + json.dumps(error) + '\n' + client.log())
            home.open_gate('close')
            client.wait_exit(60)
            return results
        finally:
            client.stop()
    finally:
        home.remove()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', required=True)
    parser.add_argument('--rounds', type=int, default=3)
    parser.add_argument('--levels', default='10000,40000', help='deep sheets for contrast, levels of ( and )')
    parser.add_argument('--depths', default='', help='3 MiB sheets nested this deep, beyond the bound')
    parser.add_argument('--timeout', type=int, default=900, help='seconds one round may take')
    args = parser.parse_args()

    plan = {'levels': numbers(args.levels), 'depths': numbers(args.depths)}
    rounds = []
    with XServer() as x:
        for round_index in range(args.rounds):
            load_before = os.getloadavg()[0]
            results = bench_round(x, args.build, plan, args.timeout)
            load = [round(load_before, 2), round(os.getloadavg()[0], 2)]
            for result in results['results']:
                print(json.dumps({'round': round_index, 'load': load, **result}, ensure_ascii=False), flush=True)
            rounds.append({'load': load, 'bound': results['bound'], 'results': results['results']})

    med = statistics.median
    loads = [value for r in rounds for value in r['load']]
    summary = {'cores': len(os.sched_getaffinity(0)),  # as nproc counts them
               'rounds': args.rounds, 'bound': rounds[0]['bound'],
               'load_average_1min': [min(loads), max(loads)], 'sheets': []}
    for i, first in enumerate(rounds[0]['results']):
        same = [r['results'][i] for r in rounds]
        sheet = {'name': first['name'], 'bytes': first['bytes'],
                 'passes': {'page': not first['pageErrors'], 'host': first['hostError'] is None}}
        for part in ('engine', 'client'):
            if all(part in s for s in same):
                sheet[part] = {figure: round(med(s[part][figure] for s in same), 1) for figure in FIGURES}
                sheet[part]['totalMsRange'] = [round(min(s[part]['totalMs'] for s in same), 1),
                                               round(max(s[part]['totalMs'] for s in same), 1)]
        if 'client' in sheet:
            sheet['applied'] = all(s['applied'] for s in same)
        for figure in CHECKS:
            sheet[figure] = round(med(s[figure] for s in same), 1)
        summary['sheets'].append(sheet)
    print(json.dumps(summary, ensure_ascii=False))
    print()
    print('| sheet | bytes | passes | engine: apply / style / frame / total ms | client: total ms (checks) |')
    print('|---|---|---|---|---|')
    for sheet in summary['sheets']:
        engine = sheet['engine']
        passes = 'yes' if all(sheet['passes'].values()) else 'no'
        client = sheet.get('client')
        checked = (f"{client['totalMs']:g} (page {sheet['pageCheckMs']:g}, host {sheet['hostCheckMs']:g})"
                   if client else 'refused')
        print(f"| {sheet['name']} | {sheet['bytes']:,} | {passes} | {engine['applyMs']:g} / {engine['styleMs']:g} / "
              f"{engine['frameMs']:g} / {engine['totalMs']:g} | {checked} |")


if __name__ == '__main__':
    main()
