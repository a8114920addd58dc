// The modules of ui/js as the checks over their sources read them.

import fs from 'node:fs';
import path from 'node:path';

const JS = path.resolve('ui', 'js');

// The source without its comments: block comments and whole comment lines.
export function stripComments(source) {
  return source
    .replace(/\/\*[\s\S]*?\*\//g, '')
    .split('\n')
    .filter((line) => !/^\s*\/\//.test(line))
    .join('\n');
}

// Module path (relative to ui/js, with "/") -> its source.
export function readTree() {
  const files = {};
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.name.endsWith('.js')) files[path.relative(JS, full).split(path.sep).join('/')] = fs.readFileSync(full, 'utf8');
    }
  };
  walk(JS);
  return files;
}
