// Comments under an answered practice question: the list, writing one
// (500 characters at most) and deleting one's own.

import { api } from '../../api.js';
import { el, chip, confirmModal, toastOk, toastErr, failureText } from '../../ui.js';
import { text as asText, isObject } from '../../questions.js';
import { objectOr } from './judging.js';

const COMMENTS = 'backend/api/practice/comments.php';
const COMMENT_MAX = 500;

// ---- Comments under an answered question ----------------------------------------

function avatarOf(comment, name) {
  const first = Array.from(name)[0];
  const letter = el('span', { class: 'cm-avatar' }, first ? first.toUpperCase() : '友');
  const avatar = asText(comment.avatar);
  if (!avatar) return letter;
  const src = avatar.startsWith('data:') ? avatar : `${api.baseUrlSync()}/${avatar.replace(/^\/+/, '')}`;
  const img = el('img', { class: 'cm-avatar', alt: '', src });
  img.addEventListener('error', () => img.replaceWith(letter), { once: true });
  return img;
}

function commentRow(page, comment, onDelete) {
  const name = asText(comment.full_name) || asText(comment.username) || '用户';
  const mine = comment.is_mine === true;
  let role = null;
  if (comment.user_type === 'admin') role = chip('管理员', 'mint');
  else if (comment.user_type === 'teacher') role = chip('教师', 'sky');
  let badge = null;
  if (mine && comment.status === 'pending') badge = el('span', { class: 'cm-badge pending' }, '审核中 · 仅自己可见');
  else if (mine && comment.status === 'rejected') badge = el('span', { class: 'cm-badge rejected' }, '未通过 · 仅自己可见');
  return el('div', { class: 'cm-item' },
    avatarOf(comment, name),
    el('div', { class: 'cm-main' },
      el('div', { class: 'cm-meta' },
        el('span', { class: 'cm-name' }, name), role, badge,
        el('span', { class: 'cm-time' }, asText(comment.created_at).slice(0, 16)),
        mine ? el('button', { class: 'btn ghost sm cm-del', type: 'button', title: '删除这条评论', onclick: () => onDelete(comment) }, '删除') : null),
      el('div', { class: 'cm-content' }, asText(comment.content))));
}

export function mountComments(page, q) {
  const state = { questionId: q.id, list: null };
  page.comments = state;
  const count = el('span', { class: 'cm-count' }, '…');
  const list = el('div', { class: 'cm-list' }, el('div', { class: 'cm-empty' }, '正在加载评论…'));
  const box = el('textarea', { class: 'input cm-input', placeholder: '写下你的评论或解题记录…（500 字以内）' });
  const post = el('button', { class: 'btn primary sm', type: 'button' }, '发表');
  const shown = () => page.comments === state;

  const drawList = () => {
    if (state.list === null) return;
    count.textContent = String(state.list.length);
    list.replaceChildren(...(state.list.length
      ? state.list.map((c) => commentRow(page, c, remove))
      : [el('div', { class: 'cm-empty' }, '还没有评论，来写下第一条记录吧。')]));
  };

  function remove(comment) {
    confirmModal('删除评论', '确定删除这条评论吗？', async () => {
      try {
        await api.post(COMMENTS, { action: 'delete', comment_id: comment.id });
      } catch (error) {
        toastErr(failureText(error) || '删除失败');
        return;
      }
      if (state.list) {
        state.list = state.list.filter((c) => c.id !== comment.id);
        drawList();
      }
      toastOk('已删除');
    }, '删除', 'danger');
  }

  post.addEventListener('click', async () => {
    const content = box.value.trim();
    if (!content) { toastErr('请输入评论内容'); return; }
    if (content.length > COMMENT_MAX) { toastErr('评论最多 500 字'); return; }
    post.disabled = true;
    try {
      const env = await api.post(COMMENTS, { action: 'add', question_id: q.id, content });
      const data = objectOr(env && env.data);
      const added = data ? objectOr(data.comment) : null;
      box.value = '';
      if (added && state.list) {
        state.list = [added, ...state.list];
        drawList();
      }
      toastOk((env && env.message) || '已发表，审核通过后对其他人可见');
    } catch (error) {
      toastErr(failureText(error) || '发表失败');
    } finally {
      post.disabled = false;
    }
  });

  api.get(COMMENTS, { action: 'list', question_id: q.id }).then((env) => {
    if (!shown()) return;
    const data = objectOr(env && env.data);
    state.list = data && Array.isArray(data.comments) ? data.comments.filter(isObject) : [];
    drawList();
  }, () => {
    if (!shown()) return;
    count.textContent = '—';
    list.replaceChildren(el('div', { class: 'cm-empty' }, '评论加载失败（离线或网络异常）'));
  });

  return el('div', { class: 'card cm-card' },
    el('div', { class: 'cm-head' }, el('h3', null, '评论与记录'), count),
    list,
    box,
    el('div', { class: 'cm-foot' },
      el('span', { class: 'cm-note' }, '发表后需管理员审核，通过后对其他人可见；自己可立即查看。'),
      post));
}
