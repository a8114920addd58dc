// The splash window's half of the emitTo exchange: it says it is up (once
// when it loads and again when the main page says it is), answers a probe
// with one of its own, and reports what it heard when it is told the probe
// is over. Its own window's state goes to the test as well.
import { listenAll, queryAll } from './events.mjs';

const host = window.velmorHost;
const report = (step, value) => host.call('smoke_report', { step, ...value });

const heard = listenAll(host, (event) => {
  if (event.event === 'main-up') host.events.emitTo('main', 'splash-up');
  if (event.event === 'probe-to') host.events.emitTo('main', 'probe-back', { got: event.payload });
  if (event.event === 'probe-done') report('splash-heard', { heard });
});
host.events.emitTo('main', 'splash-up');
queryAll(host).then((values) => report('splash-queries', { values }),
  (error) => report('error', { error: String(error) }));
