'use strict';
// The market of the fake service: the list of published papers with its
// filters and pages, the favourite toggle, a paper's detail and deletion,
// and the practice preview ("purchase.php", balance and payment, is
// answered by server.js). More papers are seeded here, so that the list has
// a second page, a subject outside the fixed chips, papers of the signed-in
// user (paid, withdrawn, never published) and a paid paper already bought.

const { findPaper, publicExam, publicQuestion, needsPurchase } = require('./papers');

const PAGE_SIZE = 8;

function body(record) {
  return record.body && typeof record.body === 'object' ? record.body : {};
}

function twoQuestions(base, topic) {
  return [
    { id: base + 1, question_type: 'single_choice', type_name: '单选题', score: 5,
      content: `${topic}：下列说法正确的是`, options: ['甲', '乙', '丙', '丁'], answer: 'A', explanation: '' },
    { id: base + 2, question_type: 'true_false', type_name: '判断题', score: 5,
      content: `${topic}是一门需要练习的学科。`, options: ['正确', '错误'], answer: '正确', explanation: '' },
  ];
}

function seed(state) {
  const paper = (fields) => ({
    difficulty: 'easy', price: 0, creator_id: null, author_name: '澜序教研组', description: '',
    is_published: 1, share_code: null, created_at: '2026-11-21 09:00:00', ...fields,
    questions: twoQuestions(fields.id * 10, fields.title),
  });
  state.papers = [
    ...(state.papers || []),
    paper({ id: 61, title: '大学物理 力学专项', subject: 'physics', difficulty: 'medium', duration: 45, price: 15,
      description: '质点运动学与牛顿定律。' }),
    paper({ id: 62, title: '电磁学 精选题', subject: 'physics', difficulty: 'hard', duration: 60, price: 25,
      creator_id: 1, author_name: '林 知行', exam_type_name: '专项卷' }),
    paper({ id: 63, title: '化学平衡 小测', subject: 'chemistry', duration: 30, price: 12, creator_id: 1,
      author_name: '林 知行', is_published: 0 }),
    paper({ id: 64, title: '化学方程式 草稿', subject: 'chemistry', duration: 20, creator_id: 1,
      author_name: '林 知行', is_published: 0 }),
    paper({ id: 65, title: '乐理基础', subject: 'music', duration: 40, author_name: '周 清音' }),
    paper({ id: 66, title: '古诗词鉴赏', subject: 'chinese', difficulty: 'medium', duration: 50,
      author_name: '许 青禾', share_code: 'GS26-PQ7X' }),
    paper({ id: 67, title: '生物 细胞与遗传', subject: 'biology', difficulty: 'hard', duration: 70, price: 5.5 }),
    paper({ id: 68, title: '有机化学入门', subject: 'chemistry', duration: 35 }),
  ];
  state.purchases = [...(state.purchases || []),
    { user_id: 1, exam_id: 61, purchased_at: '2026-11-25 20:14:03', amount: 15 }];
}

function routes(service) {
  const state = () => service.state;
  return {
    // GET page, subject, difficulty, free ("1": free papers only), keyword
    // (also as "search"): one page of the published papers.
    'page/exam_list.php': (record, answer) => service.withUser(record, answer, (u) => {
      const q = record.query;
      const keyword = String(q.keyword || q.search || '').trim();
      let list = state().papers.filter((p) => p.is_published);
      if (q.subject) list = list.filter((p) => p.subject === q.subject);
      if (q.difficulty) list = list.filter((p) => p.difficulty === q.difficulty);
      if (q.free === '1') list = list.filter((p) => Number(p.price) === 0);
      if (keyword) list = list.filter((p) => p.title.includes(keyword) || String(p.description || '').includes(keyword));
      const totalPages = Math.max(1, Math.ceil(list.length / PAGE_SIZE));
      const page = Math.min(Math.max(1, Number(q.page) || 1), totalPages);
      return answer(200, {
        success: true,
        data: {
          exams: list.slice((page - 1) * PAGE_SIZE, page * PAGE_SIZE).map((p) => publicExam(state(), u, p)),
          pagination: { page, total_pages: totalPages, total: list.length },
        },
      });
    }),

    // POST JSON {exam_id}: flips the favourite.
    'toggle_favorite.php': (record, answer) => service.withUser(record, answer, (u) => {
      if (record.method !== 'POST' || record.bodyKind !== 'json') return answer(400, { success: false, message: '请求格式错误' });
      const p = findPaper(state(), body(record).exam_id);
      if (!p) return answer(200, { success: false, message: '试卷不存在' });
      if (needsPurchase(state(), u, p)) return answer(200, { success: false, message: '请先购买该试卷' });
      const index = state().favorites.findIndex((f) => f.user_id === u.id && f.exam_id === p.id);
      if (index >= 0) {
        state().favorites.splice(index, 1);
        return answer(200, { success: true, message: '已取消收藏', data: { is_favorite: false } });
      }
      state().favorites.push({ user_id: u.id, exam_id: p.id, favorite_at: '2026-12-01 08:30:00' });
      return answer(200, { success: true, message: '收藏成功', data: { is_favorite: true } });
    }),

    // GET action=detail&id: the paper with its keys (a record that also
    // carries the questions as "questions_json", as the service's does);
    // POST action=delete {id}: removes a paper of the user's own.
    'exam.php': (record, answer) => service.withUser(record, answer, (u) => {
      if (record.method === 'GET' && record.action === 'detail') {
        const p = findPaper(state(), record.query.id);
        if (!p) return answer(200, { success: false, message: '试卷不存在' });
        if (needsPurchase(state(), u, p)) return answer(200, { success: false, message: '请先购买该试卷' });
        const questions = p.questions.map((x) => publicQuestion(x, true));
        return answer(200, {
          success: true,
          data: { exam: { ...publicExam(state(), u, p), questions_json: JSON.stringify(questions) }, questions },
        });
      }
      if (record.method === 'POST' && record.query.action === 'delete') {
        const p = findPaper(state(), body(record).id);
        if (!p) return answer(200, { success: false, message: '试卷不存在' });
        if (p.creator_id !== u.id) return answer(200, { success: false, message: '只能删除自己上传的试卷' });
        state().papers.splice(state().papers.indexOf(p), 1);
        return answer(200, { success: true, message: '删除成功' });
      }
      return answer(400, { success: false, message: '未知操作' });
    }),

    // GET exam_id: the questions without keys; no record is made.
    'exam/practice.php': (record, answer) => service.withUser(record, answer, (u) => {
      const p = findPaper(state(), record.query.exam_id);
      if (!p) return answer(200, { success: false, message: '试卷不存在' });
      if (needsPurchase(state(), u, p)) return answer(200, { success: false, message: '请先购买该试卷' });
      return answer(200, {
        success: true,
        data: { exam: publicExam(state(), u, p), questions: p.questions.map((x) => publicQuestion(x)) },
      });
    }),
  };
}

module.exports = { seed, routes, PAGE_SIZE };
