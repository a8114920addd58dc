// Defines window.velmorHost, the page's one door to the native host, on top of
// a transport. The client's transport talks to the WebKit message handler;
// the browser tests swap in one that reaches velmor-devhost. Everything above
// the transport is this file and is the same in both.
//
// A transport is an object with:
//   send(message)         -> Promise of the answer value; rejects with a string
//                            message: {cmd, args} | {op, ...}
//   assetUrl(path)        -> the asset-scheme URL of a local file (synchronous)
//   onEvent(listener)     registers listener(name, payload) for host events
(function () {
  'use strict';

  const RESIZED = '__velmor:window-resized';

  function asMessage(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  function install(transport) {
    if (window.velmorHost) return window.velmorHost;

    const listeners = new Map(); // event name -> Set of handlers
    const resizeHandlers = new Set();

    transport.onEvent((name, payload) => {
      if (name === RESIZED) {
        for (const handler of [...resizeHandlers]) {
          try { handler(payload); } catch (error) { console.error(error); }
        }
        return;
      }
      const handlers = listeners.get(name);
      if (!handlers) return;
      for (const handler of [...handlers]) {
        try { handler({ event: name, payload }); } catch (error) { console.error(error); }
      }
    });

    // Rejections always reach the page as plain strings.
    const rejectAsMessage = (error) => { throw asMessage(error); };
    const request = (message) => {
      let sent;
      try {
        sent = transport.send(message);
      } catch (error) {
        return Promise.reject(asMessage(error));
      }
      return Promise.resolve(sent).catch(rejectAsMessage);
    };

    const ask = (op) => () => request({ op });

    // The current window: four actions and read-only queries. Nothing here
    // can change another window, or any window's position, size, title,
    // visibility or flags.
    const win = Object.freeze({
      minimize: ask('win.minimize'),
      toggleMaximize: ask('win.toggleMaximize'),
      close: ask('win.close'),
      startDragging: ask('win.startDragging'),
      isMaximized: ask('win.isMaximized'),
      isMinimized: ask('win.isMinimized'),
      isFullscreen: ask('win.isFullscreen'),
      isDecorated: ask('win.isDecorated'),
      isResizable: ask('win.isResizable'),
      isClosable: ask('win.isClosable'),
      isMaximizable: ask('win.isMaximizable'),
      isMinimizable: ask('win.isMinimizable'),
      position: ask('win.position'),
      size: ask('win.size'),
      scaleFactor: ask('win.scaleFactor'),
      title: ask('win.title'),
      theme: ask('win.theme'),
      monitors: ask('win.monitors'),
      cursorPosition: ask('win.cursorPosition'),
      labels: ask('win.labels'),
      onResized(handler) {
        resizeHandlers.add(handler);
        return Promise.resolve(() => { resizeHandlers.delete(handler); });
      },
    });

    const host = Object.freeze({
      call(name, args) {
        return request({ cmd: String(name), args: args === undefined || args === null ? {} : args });
      },
      assetUrl(path) {
        return transport.assetUrl(String(path));
      },
      events: Object.freeze({
        emit(name, payload) {
          return request({ op: 'emit', event: String(name), payload: payload === undefined ? null : payload });
        },
        emitTo(label, name, payload) {
          return request({
            op: 'emitTo', target: String(label), event: String(name), payload: payload === undefined ? null : payload,
          });
        },
        on(name, handler) {
          const key = String(name);
          let handlers = listeners.get(key);
          if (!handlers) listeners.set(key, (handlers = new Set()));
          handlers.add(handler);
          return Promise.resolve(() => { handlers.delete(handler); });
        },
      }),
      dialog: Object.freeze({
        open(options) {
          const o = options || {};
          return request({
            op: 'dialog.open',
            options: {
              directory: !!o.directory,
              multiple: !!o.multiple,
              filters: Array.isArray(o.filters) ? o.filters : [],
            },
          });
        },
        save(options) {
          const o = options || {};
          return request({
            op: 'dialog.save',
            options: { defaultPath: o.defaultPath, filters: Array.isArray(o.filters) ? o.filters : [] },
          });
        },
        // The host checks the fields; a missing one is left out.
        message(options) {
          const o = options || {};
          return request({
            op: 'dialog.message',
            options: { title: o.title, message: o.message, kind: o.kind, buttons: o.buttons },
          });
        },
      }),
      win,
      app: Object.freeze({
        version: ask('version'),
        name: ask('app.name'),
        identifier: ask('app.identifier'),
        frameworkVersion: ask('app.frameworkVersion'),
      }),
    });

    Object.defineProperty(window, 'velmorHost', { value: host, writable: false, configurable: false, enumerable: true });

    // Drag regions: only the element that itself carries the attribute.
    window.addEventListener('mousedown', (event) => {
      const target = event.target;
      if (event.button !== 0 || !target || typeof target.hasAttribute !== 'function') return;
      if (!target.hasAttribute('data-drag-region')) return;
      if (event.detail === 2) win.toggleMaximize().catch(() => {});
      else if (event.detail === 1) win.startDragging().catch(() => {});
    }, true);

    return host;
  }

  Object.defineProperty(window, '__velmorInstallHost', { value: install, configurable: false });
})();
