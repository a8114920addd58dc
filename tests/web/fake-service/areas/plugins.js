'use strict';
// Plugins of the fake service: the catalog that "plugins.php" lists and the
// packages that "download_plugin.php?key=…" hands out. A fresh service
// offers nothing, so that a restored sign-in elsewhere is not met by the
// onboarding dialog; tests publish packages and set the catalog
// (tests/web/support/plugins.js).

function seed(state) {
  state.plugins = [];                  // catalog entries, in the order listed
  state.pluginPackages = new Map();    // key -> {bytes}
}

function routes(service) {
  const state = () => service.state;
  return {
    // GET action=list: the catalog inside "data".
    'plugins.php': (record, answer) => {
      if (record.method !== 'GET' || record.action !== 'list') return answer(400, { success: false, message: '未知操作' });
      return answer(200, { success: true, data: { plugins: state().plugins } });
    },
    // GET key: the package as it was published, or 404.
    'download_plugin.php': (record, answer, res) => {
      const pkg = state().pluginPackages.get(record.query.key);
      if (!pkg) return answer(404, { success: false, message: '插件不存在' });
      res.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': pkg.bytes.length });
      return res.end(pkg.bytes);
    },
  };
}

module.exports = { seed, routes };
