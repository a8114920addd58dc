// The events the two windows send each other with emitTo. Each page listens
// to all of them and records what it hears, so that an event that reaches
// the wrong window shows.
export const NAMES = ['main-up', 'splash-up', 'probe-to', 'probe-back', 'probe-done'];

export function listenAll(host, onEvent) {
  const heard = [];
  for (const name of NAMES) {
    host.events.on(name, (event) => {
      heard.push(event);
      onEvent(event);
    });
  }
  return heard;
}

// Every read-only query of the current window and of the application.
export async function queryAll(host) {
  const names = ['position', 'size', 'scaleFactor', 'title', 'theme', 'isMaximized', 'isMinimized', 'isFullscreen',
    'isDecorated', 'isResizable', 'isClosable', 'isMaximizable', 'isMinimizable', 'monitors', 'cursorPosition',
    'labels'];
  const values = {};
  for (const name of names) values['win.' + name] = await host.win[name]();
  for (const name of ['name', 'version', 'frameworkVersion', 'identifier']) values['app.' + name] = await host.app[name]();
  return values;
}
