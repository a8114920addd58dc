// What the kit modules find at load in the client and Node lacks: `window`
// (the global object itself) and a host bridge whose commands answer
// nothing. Import it before any module of ui/js.

globalThis.window = globalThis;
globalThis.velmorHost = {
  call: () => Promise.resolve(null),
  assetUrl: (path) => `asset://localhost/${path}`,
};
