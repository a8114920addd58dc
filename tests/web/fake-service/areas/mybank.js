'use strict';
// Own papers in the fake service: the five lists of "page/my_exams.php",
// import by share code, publishing and withdrawing, share codes and the
// deletion of questions (papers are deleted through "exam.php", see
// market.js). The lists answer with "items" and "pagination" unless
// `state.myExamsShape` is "exams", which puts the items under "exams" and
// the page count beside them, the other form the service is known to send.

const crypto = require('node:crypto');
const { findPaper, publicExam } = require('./papers');

const SHARE_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';

function body(record) {
  return record.body && typeof record.body === 'object' ? record.body : {};
}

function seed(state) {
  state.bankQuestions = [
    { id: 901, creator_id: 1, question_type: 'single_choice', type_name: '单选题', score: 5,
      content: '<p>已知 $a+b=3$，$ab=2$，则 $a^2+b^2=$</p>' },
    { id: 902, creator_id: 1, question_type: 'fill_blank', type_name: '填空题', score: 4,
      content: `${'很长的题干'.repeat(40)}结尾` },
    { id: 903, creator_id: 1, question_type: 'text', type_name: '', score: null, content: '' },
    { id: 904, creator_id: 2, question_type: 'true_false', type_name: '判断题', score: 2,
      content: '水的沸点总是 100 ℃。' },
  ];
  state.questionFavorites = [{ user_id: 1, question_id: 904 }];
  state.myExamsShape = 'items';
}

function now() {
  return new Date().toISOString().slice(0, 19).replace('T', ' ');
}

function shareCode() {
  const pick = () => SHARE_ALPHABET[crypto.randomInt(0, SHARE_ALPHABET.length)];
  const group = () => Array.from({ length: 4 }, pick).join('');
  return `${group()}-${group()}`;
}

function routes(service) {
  const state = () => service.state;
  const ownPaper = (u, id) => {
    const p = findPaper(state(), id);
    return p && p.creator_id === u.id ? p : null;
  };
  const paperItem = (u, p, extra = {}) => ({ ...publicExam(state(), u, p), is_public: p.is_published ? 1 : 0, ...extra });

  const lists = {
    uploaded: (u) => state().papers.filter((p) => p.creator_id === u.id).map((p) => paperItem(u, p)),
    my_purchases: (u) => state().purchases.filter((x) => x.user_id === u.id).map((x) => {
      const p = findPaper(state(), x.exam_id);
      if (!p) return null;
      const extra = { purchased_at: x.purchased_at ?? null };
      if (x.amount !== undefined) extra.purchase_amount = x.amount;
      return paperItem(u, p, extra);
    }).filter(Boolean),
    favorite_exams: (u) => state().favorites.filter((f) => f.user_id === u.id).map((f) => {
      const p = findPaper(state(), f.exam_id);
      return p ? paperItem(u, p, f.favorite_at ? { favorite_at: f.favorite_at } : {}) : null;
    }).filter(Boolean),
    // Uploaded questions carry "question_id" and "type_name"; favoured ones
    // "id" and "question_type" only, the other names the service uses.
    uploaded_questions: (u) => state().bankQuestions.filter((q) => q.creator_id === u.id).map((q) => ({
      question_id: q.id, type_name: q.type_name, score: q.score, content: q.content,
    })),
    favorite_questions: (u) => state().questionFavorites.filter((f) => f.user_id === u.id).map((f) => {
      const q = state().bankQuestions.find((x) => x.id === f.question_id);
      return q ? { id: q.id, question_type: q.question_type, score: q.score, content: q.content } : null;
    }).filter(Boolean),
  };

  return {
    // GET tab, page, limit, search.
    'page/my_exams.php': (record, answer) => service.withUser(record, answer, (u) => {
      const q = record.query;
      const list = lists[q.tab];
      if (!list) return answer(200, { success: false, message: '未知的列表' });
      const search = String(q.search || '').trim();
      let items = list(u);
      if (search) items = items.filter((x) => String(x.title ?? x.content ?? '').includes(search));
      const limit = Math.max(1, Number(q.limit) || 10);
      const totalPages = Math.max(1, Math.ceil(items.length / limit));
      const page = Math.min(Math.max(1, Number(q.page) || 1), totalPages);
      const slice = items.slice((page - 1) * limit, page * limit);
      const data = state().myExamsShape === 'exams'
        ? { exams: slice, total_pages: totalPages }
        : { items: slice, pagination: { page, total_pages: totalPages, total: items.length } };
      return answer(200, { success: true, data });
    }),

    // POST JSON {share_code}: a copy of the shared paper becomes the user's.
    'import_by_share.php': (record, answer) => service.withUser(record, answer, (u) => {
      if (record.method !== 'POST' || record.bodyKind !== 'json') return answer(400, { success: false, message: '请求格式错误' });
      const code = String(body(record).share_code || '');
      const source = state().papers.find((p) => p.share_code && p.share_code === code);
      if (!source) return answer(200, { success: false, message: '分享码无效或已过期' });
      const copy = {
        ...JSON.parse(JSON.stringify(source)),
        id: state().nextPaperId++, creator_id: u.id, author_name: u.full_name, is_published: 0, price: 0,
        share_code: null, created_at: now(),
      };
      state().papers.push(copy);
      return answer(200, { success: true, message: `已导入《${copy.title}》`, data: { exam_id: copy.id } });
    }),

    // POST JSON {action: "publish", exam_id, price} or {action: "unpublish",
    // exam_id}; a withdrawn paper keeps its price.
    'publish_exam.php': (record, answer) => service.withUser(record, answer, (u) => {
      if (record.method !== 'POST' || record.bodyKind !== 'json') return answer(400, { success: false, message: '请求格式错误' });
      const b = body(record);
      const p = ownPaper(u, b.exam_id);
      if (!p) return answer(200, { success: false, message: '只能发布自己上传的试卷' });
      if (b.action === 'unpublish') {
        p.is_published = 0;
        return answer(200, { success: true, message: '已从市场下架' });
      }
      if (b.action !== 'publish') return answer(200, { success: false, message: '未知操作' });
      const price = Number(b.price);
      if (typeof b.price !== 'number' || !(price >= 0) || price > 9999.99) return answer(200, { success: false, message: '定价无效' });
      p.price = price;
      p.is_published = 1;
      return answer(200, { success: true, message: price > 0 ? `已发布，定价 ¥${price.toFixed(2)}` : '已发布为公益免费' });
    }),

    // POST JSON {type: "exam", id}: the paper's share code, flat beside
    // "success".
    'generate_share.php': (record, answer) => service.withUser(record, answer, (u) => {
      if (record.method !== 'POST' || record.bodyKind !== 'json') return answer(400, { success: false, message: '请求格式错误' });
      const b = body(record);
      const p = b.type === 'exam' ? ownPaper(u, b.id) : null;
      if (!p) return answer(200, { success: false, message: '只能分享自己上传的试卷' });
      if (!p.share_code) p.share_code = shareCode();
      return answer(200, { success: true, share_code: p.share_code, share_info: { remaining_days: 7, remaining_uses: 20 } });
    }),

    // POST action=delete (in the query) with JSON {id}.
    'question.php': (record, answer) => service.withUser(record, answer, (u) => {
      if (record.method !== 'POST' || record.query.action !== 'delete') return answer(400, { success: false, message: '未知操作' });
      const id = Number(body(record).id);
      const index = state().bankQuestions.findIndex((q) => q.id === id && q.creator_id === u.id);
      if (index < 0) return answer(200, { success: false, message: '题目不存在' });
      state().bankQuestions.splice(index, 1);
      state().questionFavorites = state().questionFavorites.filter((f) => f.question_id !== id);
      return answer(200, { success: true, message: '删除成功' });
    }),
  };
}

module.exports = { seed, routes };
