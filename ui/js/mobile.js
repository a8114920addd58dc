// Platform tests and file picking. On the desktop files are picked with the
// native open dialog and read later by path; the phone branches of the
// client key off isAndroid and isPhoneViewport, both false on the desktop.

const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp'];

export function acceptToExtensions(accept) {
  const out = [];
  for (const entry of String(accept || '').split(',')) {
    const item = entry.trim();
    if (!item) continue;
    if (item.toLowerCase() === 'image/*') out.push(...IMAGE_EXTENSIONS);
    else out.push(item.replace(/^\./, ''));
  }
  return out.filter(Boolean);
}

export function baseName(path) {
  const parts = String(path ?? '').split(/[\\/]/);
  return parts[parts.length - 1] || 'file';
}

export async function pickFiles({ multiple = false, accept = '', read = 'b64' } = {}) {
  void read; // files are read by path on the desktop
  const filters = accept ? [{ name: '文件', extensions: acceptToExtensions(accept) }] : [];
  const picked = await window.velmorHost.dialog.open({ directory: false, multiple: !!multiple, filters });
  if (picked === null || picked === undefined) return [];
  const paths = Array.isArray(picked) ? picked : [picked];
  return paths.map((path) => ({ path, name: baseName(path) }));
}

export function fileToB64(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const text = String(reader.result || '');
      const comma = text.indexOf(',');
      resolve(comma >= 0 ? text.slice(comma + 1) : text);
    };
    reader.onerror = () => reject(new Error('读取文件失败'));
    try { reader.readAsDataURL(file); } catch { reject(new Error('读取文件失败')); }
  });
}

export function isAndroid() {
  return /android/i.test(navigator.userAgent || '');
}

export function isPhoneViewport() {
  return typeof matchMedia === 'function' && matchMedia('(max-width: 768px)').matches;
}
