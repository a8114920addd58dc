#!/usr/bin/env python3
"""Bridge round trips, start-up time and memory of the real client under Xvfb.

  python3 bench/run_bridge_bench.py --build build [--runs 3]

Runs build/velmor-bench-bridge (pages of bench/bridge-ui) for the round trips
and the time from process start to "app-ready", and build/velmor-smoke-silent
(a main page that never emits "app-ready", so both windows stay) for the PSS
of the whole process tree while both windows exist. Prints one JSON object
per run and a summary; nothing is asserted."""

import argparse
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'smoke'))
from smoke_lib import MAIN_TITLE, SPLASH_TITLE, Client, Home, XServer, pss_kib, process_tree, wait_until  # noqa: E402


def bridge_run(build):
    home = Home()
    try:
        with XServer() as x:
            client = Client(os.path.join(build, 'velmor-bench-bridge'), x, home)
            try:
                boot = client.report('boot', 60)
                results = client.report('results', 300)
                if not boot or not results:
                    raise RuntimeError('no results:\n' + client.log())
                wait_until(lambda: x.visible_windows(MAIN_TITLE), 30)
                time.sleep(1)
                one_window = pss_kib(process_tree(client.process.pid))
                home.open_gate('close')
                client.wait_exit(60)
                return {
                    'app_ready_ms': boot['at'] - client.started_epoch_ms,
                    'pss_one_window_mib': one_window / 1024,
                    **results['results'],
                }
            finally:
                client.stop()
    finally:
        home.remove()


def memory_run(build):
    home = Home()
    try:
        with XServer() as x:
            client = Client(os.path.join(build, 'velmor-smoke-silent'), x, home, {'SMOKE_TOKEN': 'bench'})
            try:
                if not (client.report('main', 60) and client.report('splash', 60)):
                    raise RuntimeError('pages did not load:\n' + client.log())
                time.sleep(1.5)
                both = bool(x.visible_windows(SPLASH_TITLE)) and not x.visible_windows(MAIN_TITLE)
                tree = process_tree(client.process.pid)
                pss = pss_kib(tree)
                return {'pss_both_windows_mib': pss / 1024, 'processes': len(tree), 'splash_still_up': both}
            finally:
                client.stop()
    finally:
        home.remove()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', required=True)
    parser.add_argument('--runs', type=int, default=3)
    args = parser.parse_args()
    bridge, memory = [], []
    for _ in range(args.runs):
        run = bridge_run(args.build)
        print(json.dumps(run))
        bridge.append(run)
        run = memory_run(args.build)
        print(json.dumps(run))
        memory.append(run)
    med = statistics.median
    print(json.dumps({
        'cores': os.cpu_count(),
        'runs': args.runs,
        'sequential_task_native_median_ms': med(r['sequentialTask']['native']['median'] for r in bridge),
        'sequential_task_native_p99_ms': med(r['sequentialTask']['native']['p99'] for r in bridge),
        'sequential_task_page_mean_ms': med(r['sequentialTask']['page']['mean'] for r in bridge),
        'sequential_notfound_native_median_ms': med(r['sequentialNotFound']['native']['median'] for r in bridge),
        'sequential_notfound_native_p99_ms': med(r['sequentialNotFound']['native']['p99'] for r in bridge),
        'concurrent_task_page_ms': med(r['concurrentTask']['pageMs'] for r in bridge),
        'concurrent_notfound_page_ms': med(r['concurrentNotFound']['pageMs'] for r in bridge),
        'app_ready_ms': med(r['app_ready_ms'] for r in bridge),
        'pss_both_windows_mib': med(r['pss_both_windows_mib'] for r in memory),
        'pss_one_window_mib': med(r['pss_one_window_mib'] for r in bridge),
        'page_timer_resolution_ms': bridge[0]['resolution'],
    }, indent=1))


if __name__ == '__main__':
    main()
