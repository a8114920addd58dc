'use strict';
// The settings area of the fake service: avatar uploads and the pictures
// they become, the client releases with their installers, and the theme
// market (catalog, package documents, preview pictures).
//
// Installers live in state.installers by release id: {body (Buffer),
// chunked (no declared length), pauseAfter (bytes sent before the answer
// waits)}. A paused download parks a function in state.pausedDownloads that
// sends the rest.

const { encodePng } = require('../png');

// A soft diagonal gradient between two colours, for theme previews.
function previewPng(w, h, from, to) {
  return encodePng(w, h, (x, y) => {
    const t = (x / w + y / h) / 2;
    return [0, 1, 2].map((i) => Math.round(from[i] + (to[i] - from[i]) * t)).concat(255);
  });
}

const PREVIEW_COLOURS = {
  'sakura-1': [[255, 228, 235], [255, 183, 197]],
  'sakura-2': [[250, 240, 245], [229, 163, 177]],
  'sakura-3': [[255, 245, 230], [255, 200, 160]],
  'night-1': [[28, 31, 38], [70, 90, 130]],
  'matcha-1': [[238, 244, 228], [147, 169, 140]],
};

function themeDocument(key, name, mode, tokens, swatches, extra = {}) {
  return { format: 'velmor-theme', version: 1, id: key, name, mode, author: '澜序设计组', swatches, tokens, ...extra };
}

function catalogEntry(doc, extra = {}) {
  return {
    key: doc.id, name: doc.name, version: '1.0.0', author: doc.author, mode: doc.mode, category: '清新',
    swatches: doc.swatches, preview_images: [], file_size_text: '2 KB', download_count: 0,
    description: '', download_url: `backend/api/download_theme.php?key=${doc.id}`, ...extra,
  };
}

// A release as the service lists it; the installer is served below
// "backend/api/download_client.php".
function release(id, version, extra = {}) {
  return {
    id, platform: 'windows', is_recommended: 1, version, title: `澜序客户端 ${version}`,
    notes: '修复若干问题\n优化启动速度', file_size: 0, file_size_text: '—', requirements: 'Windows 10 及以上',
    download_url: `../backend/api/download_client.php?id=${id}`, ...extra,
  };
}

function seed(state) {
  const sakura = themeDocument('sakura', '樱花 · 粉', 'light',
    { '--sky': '#e5a3b1', '--pink': '#ffb7c5', '--rice': '#fff7f9' }, ['#fff7f9', '#e5a3b1', '#98d8c8', '#ffb7c5'],
    { decor: ['petals'] });
  const night = themeDocument('night-sky', '夜空', 'dark',
    { '--sky': '#8fb3e8', '--rice': '#151a24', '--text': '#e4e8ee' }, ['#151a24', '#8fb3e8', '#7fc4b2', '#e5a3b1']);
  const matcha = themeDocument('matcha', '抹茶', 'light',
    { '--sky': '#7f9c6e', '--rice': '#f4f6ee' }, ['#f4f6ee', '#7f9c6e', '#b9c9a0', '#e8d9b5']);
  state.themeDocs = { sakura, 'night-sky': night, matcha };
  state.themeCatalog = [
    catalogEntry(sakura, {
      version: '1.2.0', category: '季节', download_count: 128, file_size_text: '3 KB',
      description: '春日樱花的粉色调，配花瓣飘落装饰。',
      preview_images: ['uploads/themes/sakura-1.png', 'uploads/themes/sakura-2.png', 'uploads/themes/sakura-3.png'],
    }),
    catalogEntry(night, {
      category: '夜间', download_count: 56, description: '深蓝夜色，适合晚间刷题。',
      preview_images: ['uploads/themes/night-1.png'],
    }),
    catalogEntry(matcha, {
      author: '', category: '清新', download_count: 9, description: '抹茶绿与米色。',
      preview_images: ['uploads/themes/matcha-1.png'],
    }),
  ];
  state.themeCategories = ['季节', '夜间', '清新'];
  state.releases = [release(1, '2.3.4')];
  state.installers = { 1: { body: Buffer.from('#!/bin/sh\nexit 0\n') } };
  state.pausedDownloads = [];
  state.avatarUploads = [];
}

function routes(service) {
  const state = () => service.state;
  return {
    // Multipart POST with the file part "avatar": the stored picture's path.
    'upload_avatar.php': (record, answer) => service.withUser(record, answer, (u) => {
      const file = record.files && record.files.avatar;
      if (record.method !== 'POST' || !file) return answer(200, { success: false, message: '未收到头像文件' });
      state().avatarUploads.push({ userId: u.id, filename: file.filename, size: file.size, bytes: file.bytes });
      const path = `uploads/avatars/${u.id}-${state().avatarUploads.length}.png`;
      return answer(200, { success: true, message: '上传成功', data: { avatar_path: path } });
    }),
    'themes.php': (record, answer) => {
      if (record.action !== 'list') return answer(400, { success: false, message: '未知操作' });
      return answer(200, { success: true, data: { themes: state().themeCatalog, categories: state().themeCategories } });
    },
    // The bare package document, no envelope.
    'download_theme.php': (record, answer) => {
      const doc = state().themeDocs[record.query.key];
      if (doc === undefined) return answer(404, { success: false, message: '主题不存在' });
      return answer(200, doc);
    },
    'download_client.php': (record, answer, res) => {
      const installer = state().installers[record.query.id];
      if (!installer) return answer(404, { success: false, message: '安装包不存在' });
      const body = installer.body;
      const headers = { 'Content-Type': 'application/octet-stream' };
      if (!installer.chunked) headers['Content-Length'] = String(body.length);
      res.writeHead(200, headers);
      const pause = installer.pauseAfter;
      if (pause === undefined || pause >= body.length) {
        res.end(body);
        return;
      }
      res.write(body.subarray(0, pause));
      state().pausedDownloads.push(() => res.end(body.subarray(pause)));
    },
  };
}

function paths(service) {
  return [
    // Uploaded avatars, served as they arrived.
    [/^\/uploads\/avatars\/(\d+)-(\d+)\.png$/, (record, answer, res, match) => {
      const upload = service.state.avatarUploads[Number(match[2]) - 1];
      if (!upload || upload.userId !== Number(match[1])) return answer(404, { success: false, message: '文件不存在' });
      return answer(200, upload.bytes);
    }],
    [/^\/uploads\/themes\/([\w-]+)\.png$/, (record, answer, res, match) => {
      const colours = PREVIEW_COLOURS[match[1]];
      if (!colours) return answer(404, { success: false, message: '文件不存在' });
      return answer(200, previewPng(320, 180, colours[0], colours[1]));
    }],
  ];
}

module.exports = { seed, routes, paths, release, themeDocument, catalogEntry };
