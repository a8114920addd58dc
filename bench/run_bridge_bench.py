#!/usr/bin/env python3
"""Bridge round trips, start-up time and memory of the real client against the
bare platform, under one Xvfb.

  python3 bench/run_bridge_bench.py --build build [--rounds 5] [--variants world,pool]

Each round runs build/velmor-bench-floor (the bare platform round trip, see
bench/bridge_floor.cpp) and build/velmor-bench-bridge (the real framework),
with the same page logic, one after the other; the order alternates from round
to round so that a change of the machine's load falls on both alike. Every
--variants entry adds a run of the floor with that option (--world: the
client's relay through the isolated script world; --pool: the answer from a
pool task through the main loop), which shows what that one step costs.

After the round trips each program's window is on screen alone and the PSS of
its whole process tree is taken ("one window"), with its anonymous, file and
shared-memory parts. Once per round
build/velmor-smoke-silent (a main page that never emits "app-ready", so both
windows stay) gives the client's PSS while both windows exist.

Prints one JSON object per run (with the load average before and after it)
and a summary: the median of each figure over the rounds, and for the client
and each variant the median over the rounds of its ratio to the floor of the
same round. Nothing is asserted."""

import argparse
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'smoke'))
from smoke_lib import MAIN_TITLE, SPLASH_TITLE, Client, Home, XServer, pss_kib, process_tree, wait_until  # noqa: E402

FLOOR_TITLE = 'bench: floor'
# PSS and its parts. Pages of shared libraries count less while other
# programs of the machine map them too (other WebKit processes above all),
# so the file part moves with what else runs; the anonymous part does not.
PSS_FIELDS = ['Pss', 'Pss_Anon', 'Pss_File', 'Pss_Shmem']

# The figures of a run that are compared with the floor's.
FIGURES = {
    'sequential_task_median_ms': lambda r: r['sequentialTask']['native']['median'],
    'sequential_task_p99_ms': lambda r: r['sequentialTask']['native']['p99'],
    'sequential_task_page_mean_ms': lambda r: r['sequentialTask']['page']['mean'],
    'sequential_missing_median_ms': lambda r: r['sequentialNotFound']['native']['median'],
    'batch_task_ms': lambda r: r['concurrentTask']['pageMs'],
    'batch_missing_ms': lambda r: r['concurrentNotFound']['pageMs'],
}


def bench_run(x, name, command, title):
    """One run of a bench program: its round trips, then its PSS with its one
    window on screen."""
    home = Home()
    load_before = os.getloadavg()[0]
    try:
        client = Client(command[0], x, home, args=command[1:])
        try:
            boot = client.report('boot', 60)
            results = client.report('results', 300)
            if not boot or not results:
                raise RuntimeError(name + ': no results:\n' + client.log())
            wait_until(lambda: x.visible_windows(title), 30)
            time.sleep(1)
            tree = process_tree(client.process.pid)
            pss = {field: pss_kib(tree, field) for field in PSS_FIELDS}
            home.open_gate('close')
            client.wait_exit(60)
        finally:
            client.stop()
    finally:
        home.remove()
    run = {'program': name, 'load': [round(load_before, 2), round(os.getloadavg()[0], 2)]}
    for figure, read in FIGURES.items():
        run[figure] = read(results['results'])
    run['app_ready_ms'] = boot['at'] - client.started_epoch_ms
    run['pss_one_window_mib'] = pss['Pss'] / 1024
    run['pss_anon_mib'] = pss['Pss_Anon'] / 1024
    run['pss_file_mib'] = pss['Pss_File'] / 1024
    run['pss_shmem_mib'] = pss['Pss_Shmem'] / 1024
    return run


def both_windows_run(x, build):
    home = Home()
    try:
        client = Client(os.path.join(build, 'velmor-smoke-silent'), x, home, {'SMOKE_TOKEN': 'bench'})
        try:
            if not (client.report('main', 60) and client.report('splash', 60)):
                raise RuntimeError('pages did not load:\n' + client.log())
            time.sleep(1.5)
            both = bool(x.visible_windows(SPLASH_TITLE)) and not x.visible_windows(MAIN_TITLE)
            tree = process_tree(client.process.pid)
            return {'program': 'client, both windows', 'pss_both_windows_mib': pss_kib(tree) / 1024,
                    'processes': len(tree), 'splash_still_up': both}
        finally:
            client.stop()
    finally:
        home.remove()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', required=True)
    parser.add_argument('--rounds', type=int, default=5)
    parser.add_argument('--variants', default='', help='comma-separated floor options: world, pool, world+pool')
    args = parser.parse_args()

    floor = os.path.join(args.build, 'velmor-bench-floor')
    programs = [('floor', [floor], FLOOR_TITLE)]
    for variant in filter(None, args.variants.split(',')):
        options = ['--' + part for part in variant.split('+')]
        programs.append(('floor ' + variant, [floor, *options], FLOOR_TITLE))
    programs.append(('client', [os.path.join(args.build, 'velmor-bench-bridge')], MAIN_TITLE))

    runs = {name: [] for name, _, _ in programs}
    both = []
    with XServer() as x:
        for round_index in range(args.rounds):
            order = programs if round_index % 2 == 0 else list(reversed(programs))
            for name, command, title in order:
                run = bench_run(x, name, command, title)
                run['round'] = round_index
                print(json.dumps(run), flush=True)
                runs[name].append(run)
            run = both_windows_run(x, args.build)
            print(json.dumps(run), flush=True)
            both.append(run)

    med = statistics.median
    loads = [load for name in runs for run in runs[name] for load in run['load']]
    summary = {'cores': os.cpu_count(), 'rounds': args.rounds,
               'load_average_1min': [min(loads), max(loads)], 'programs': {}, 'ratios_to_floor': {}}
    for name, program_runs in runs.items():
        figures = {figure: med(run[figure] for run in program_runs)
                   for figure in [*FIGURES, 'app_ready_ms', 'pss_one_window_mib', 'pss_anon_mib', 'pss_file_mib',
                                  'pss_shmem_mib']}
        summary['programs'][name] = figures
        if name == 'floor':
            continue
        summary['ratios_to_floor'][name] = {
            figure: round(med(run[figure] / runs['floor'][i][figure] for i, run in enumerate(program_runs)), 3)
            for figure in ['sequential_task_median_ms', 'sequential_missing_median_ms', 'batch_task_ms',
                           'batch_missing_ms', 'pss_one_window_mib', 'pss_anon_mib']}
    summary['programs']['client']['pss_both_windows_mib'] = med(run['pss_both_windows_mib'] for run in both)
    print(json.dumps(summary, indent=1))


if __name__ == '__main__':
    main()
