'use strict';
// Practice on the fake service: practice records (one open run per user and
// paper, at most `maxRecords` records per paper), the answer state a run
// sends every few seconds, its completion, the detail of a finished record
// with the redo of its wrong answers, and comments under questions. It adds
// a paper with a question of every kind, whose true/false keys are written
// in three ways ("正确", an option letter, "false").

const { findPaper, publicExam, publicQuestion, needsPurchase } = require('./papers');

const EVERY_KIND_ID = 17;

function everyKindQuestions() {
  return [
    { id: 1701, question_type: 'single_choice', type_name: '单选题', score: 2, content: '$1+1=$',
      options: ['1', '2', '3', '4'], answer: 'B', explanation: '基本加法。' },
    { id: 1702, question_type: 'multiple_choice', type_name: '多选题', score: 4, content: '下列是质数的有',
      options: ['2', '3', '5', '9'], answer: 'A、B、C', explanation: '9 = 3 × 3。' },
    { id: 1703, question_type: 'true_false', type_name: '判断题', score: 2, content: '0 是自然数。',
      options: [], answer: '正确', explanation: '' },
    { id: 1704, question_type: 'true_false', type_name: '判断题', score: 2, content: '$\\pi$ 是有理数。',
      options: ['对', '错'], answer: 'B', explanation: '$\\pi$ 是无理数。' },
    { id: 1705, question_type: 'true_false', type_name: '判断题', score: 2, content: '任意两个奇数之和为奇数。',
      options: ['正确', '错误'], answer: 'false', explanation: '奇数 + 奇数 = 偶数。' },
    { id: 1706, question_type: 'true_false', type_name: '判断题', score: 2, content: '1 是质数。',
      options: [], answer: 'A', explanation: '质数须大于 1。' },
    { id: 1707, question_type: 'fill_blank', type_name: '填空题', score: 3, content: '$2^{10}=$ ____',
      answer: '1024', explanation: '' },
    { id: 1708, question_type: 'text', type_name: '简答题', score: 6, content: '简述勾股定理。',
      answer: '直角三角形两直角边的平方和等于斜边的平方。', explanation: '$a^2+b^2=c^2$。' },
    { id: 1709, question_type: 'material', type_name: '材料题', score: 0, content: '某数列的前三项为 2、4、8。',
      sub_questions: [
        { id: 17091, question_type: 'single_choice', type_name: '单选题', score: 2, content: '第四项是',
          options: ['10', '12', '16', '32'], answer: 'C' },
        { id: 17092, question_type: 'fill_blank', type_name: '填空题', score: 2, content: '公比是 ____', answer: '2' },
      ],
      answer: '', explanation: '等比数列。' },
  ];
}

function nowText() {
  return new Date().toISOString().slice(0, 19).replace('T', ' ');
}

function parseJson(text, fallback) {
  try { return JSON.parse(String(text)); } catch { return fallback; }
}

function seed(state) {
  state.papers.push({
    id: EVERY_KIND_ID, title: '刷题 · 全题型', subject: 'math', difficulty: 'easy', duration: 30, price: 0,
    creator_id: null, author_name: '澜序教研组', description: '每种题型各一道。', is_published: 1, share_code: null,
    created_at: '2026-11-21 09:00:00', questions: everyKindQuestions(),
  });
  state.users.push({ id: 2, username: 'second', password: 'second123', phone: '13900000000', email: 'second@example.com',
    full_name: '周 同学', user_type: 'student', balance: 0 });
  state.nextUserId = Math.max(state.nextUserId, 3);
  state.practice = {
    maxRecords: undefined, // the status leaves max_records out: the client's default applies
    records: [
      // A finished record of the every-kind paper with five wrong answers.
      { id: 900, user_id: 1, exam_id: EVERY_KIND_ID, status: 'completed', answers: {}, current_index: 0,
        validation_key: 'seed', last_activity_at: '2026-11-21 10:00:00',
        completed: [0, 1, 2, 3, 4, 5, 6, 7], wrong: [1, 3, 4, 6, 8] },
    ],
    nextRecordId: 901,
    submissions: [],
    completions: [],
    redoApplied: [],
    comments: [
      { id: 1, question_id: 1701, user_id: 7, full_name: '王 老师', username: 'wang', user_type: 'teacher',
        avatar: 'uploads/avatars/7.png', status: 'approved', content: '先数清楚再作答。\n第二行。', created_at: '2026-11-20 08:15:42' },
      { id: 2, question_id: 1701, user_id: 8, full_name: '', username: 'admin', user_type: 'admin', avatar: '',
        status: 'approved', content: '本题已核对答案。', created_at: '2026-11-19 21:03:10' },
      { id: 3, question_id: 1701, user_id: 1, full_name: '林 知行', username: 'demo', user_type: 'student',
        avatar: 'uploads/avatars/missing.png', status: 'pending', content: '我的记录：1+1=2', created_at: '2026-11-21 09:30:00' },
      { id: 4, question_id: 1701, user_id: 1, full_name: '林 知行', username: 'demo', user_type: 'student', avatar: '',
        status: 'rejected', content: '<b>不应显示为粗体</b>', created_at: '2026-11-21 09:31:00' },
      { id: 5, question_id: 1701, user_id: 9, full_name: '', username: '', user_type: 'student', avatar: '',
        status: 'pending', content: '别人的待审核评论', created_at: '2026-11-21 09:32:00' },
    ],
    nextCommentId: 6,
  };
}

function routes(service) {
  const state = () => service.state;
  const practice = () => service.state.practice;
  const fields = (record) => (record.body && typeof record.body === 'object' ? record.body : {});
  const mineFor = (u, examId) => practice().records.filter((r) => r.user_id === u.id && r.exam_id === examId);
  const openRun = (u, examId) => mineFor(u, examId).find((r) => r.status === 'in_progress') || null;
  const ownRecord = (u, id) => practice().records.find((r) => r.id === Number(id) && r.user_id === u.id) || null;
  const limit = () => practice().maxRecords ?? 10;

  const startAnswer = (u, p, run, mode) => ({
    exam: publicExam(state(), u, p),
    questions: p.questions.map((q) => publicQuestion(q, true)),
    answers: run ? run.answers : {},
    current_index: run ? run.current_index : 0,
    progress_id: run ? run.id : null,
    record_mode: mode === 'no_record' ? 'no_record' : 'record',
    validation_key: run ? run.validation_key : null,
  });

  return {
    // GET exam_id: the open run of this user (if any) and the record count.
    'practice/status.php': (record, answer) => service.withUser(record, answer, (u) => {
      const examId = Number(record.query.exam_id);
      const p = findPaper(state(), examId);
      if (!p) return answer(200, { success: false, message: '试卷不存在' });
      const run = openRun(u, examId);
      const data = {
        unfinished: run ? {
          completed_count: Object.keys(run.answers).length, total_questions: p.questions.length,
          last_activity_at: run.last_activity_at,
        } : null,
        record_count: mineFor(u, examId).length,
      };
      if (practice().maxRecords !== undefined) data.max_records = practice().maxRecords;
      return answer(200, { success: true, data });
    }),

    // POST form exam_id, mode ("record" continues the open run or opens
    // one, "restart" abandons the open run first, "no_record" keeps nothing).
    'practice/start.php': (record, answer) => service.withUser(record, answer, (u) => {
      if (record.method !== 'POST' || record.bodyKind !== 'form') return answer(400, { success: false, message: '请求格式错误' });
      const body = fields(record);
      const examId = Number(body.exam_id);
      const p = findPaper(state(), examId);
      if (!p) return answer(200, { success: false, message: '试卷不存在' });
      if (needsPurchase(state(), u, p)) return answer(200, { success: false, message: '请先购买该试卷' });
      const mode = String(body.mode || '');
      if (mode === 'no_record') return answer(200, { success: true, data: startAnswer(u, p, null, mode) });
      if (mode !== 'record' && mode !== 'restart') return answer(200, { success: false, message: '未知的刷题模式' });
      let run = openRun(u, examId);
      if (run && mode === 'restart') {
        run.status = 'abandoned';
        run = null;
      }
      if (!run) {
        if (mineFor(u, examId).length >= limit()) {
          return answer(200, { success: false, message: `该试卷的刷题记录已达上限（${limit()} 条）` });
        }
        run = {
          id: practice().nextRecordId++, user_id: u.id, exam_id: examId, status: 'in_progress', answers: {},
          current_index: 0, validation_key: `vk-${Math.random().toString(16).slice(2, 10)}`,
          last_activity_at: nowText(), completed: [], wrong: [],
        };
        practice().records.push(run);
      }
      return answer(200, { success: true, data: startAnswer(u, p, run, mode) });
    }),

    // POST form progress_id, question_index, completed_questions,
    // wrong_questions, answers: the whole answer state of an open run.
    'practice/submit.php': (record, answer) => service.withUser(record, answer, (u) => {
      const body = fields(record);
      const run = ownRecord(u, body.progress_id);
      practice().submissions.push({ user_id: u.id, body });
      if (!run) return answer(200, { success: false, message: '刷题记录不存在' });
      if (run.status !== 'in_progress') return answer(200, { success: false, message: '该刷题记录已结束' });
      run.answers = parseJson(body.answers, {});
      run.current_index = Number(body.question_index) || 0;
      run.completed = parseJson(body.completed_questions, []);
      run.wrong = parseJson(body.wrong_questions, []);
      run.last_activity_at = nowText();
      return answer(200, { success: true, message: '已保存' });
    }),

    // POST form progress_id, completed_questions, correct_count,
    // wrong_count, wrong_questions, answers, validation_key.
    'practice/complete.php': (record, answer) => service.withUser(record, answer, (u) => {
      const body = fields(record);
      practice().completions.push({ user_id: u.id, body });
      const run = ownRecord(u, body.progress_id);
      if (!run) return answer(200, { success: false, message: '刷题记录不存在' });
      if (String(body.validation_key) !== String(run.validation_key)) return answer(200, { success: false, message: '校验失败' });
      run.status = 'completed';
      run.answers = parseJson(body.answers, {});
      run.completed = parseJson(body.completed_questions, []);
      run.wrong = parseJson(body.wrong_questions, []);
      run.correct_count = Number(body.correct_count);
      run.wrong_count = Number(body.wrong_count);
      return answer(200, { success: true, message: '刷题完成' });
    }),

    // GET action=list: the user's practice records, the newest first, as
    // the demo's plugin "学习记录" lists them.
    'practice/records.php': (record, answer) => service.withUser(record, answer, (u) => {
      if (record.method !== 'GET' || record.action !== 'list') return answer(400, { success: false, message: '未知操作' });
      const records = practice().records.filter((r) => r.user_id === u.id).sort((a, b) => b.id - a.id).map((r) => {
        const p = findPaper(state(), r.exam_id);
        return {
          id: r.id, exam_id: r.exam_id, exam_title: p ? p.title : '', status: r.status,
          total_questions: p ? p.questions.length : 0, completed_count: r.completed.length, wrong_count: r.wrong.length,
          last_activity_at: r.last_activity_at,
        };
      });
      return answer(200, { success: true, data: { records } });
    }),

    // GET record_id: the record's paper with each question's verdict
    // (null for unanswered ones) and its position in the paper.
    'practice/record_detail.php': (record, answer) => service.withUser(record, answer, (u) => {
      const run = ownRecord(u, record.query.record_id);
      if (!run) return answer(200, { success: false, message: '记录不存在' });
      const p = findPaper(state(), run.exam_id);
      const questions = (p ? p.questions : []).map((q, index) => {
        const { id, sub_questions, ...rest } = publicQuestion(q, true);
        let verdict = null;
        if (run.wrong.includes(index)) verdict = false;
        else if (run.completed.includes(index)) verdict = true;
        return { question_id: id, ...rest, sub_questions: sub_questions || [], index, is_correct: verdict };
      });
      return answer(200, {
        success: true,
        data: { record: { id: run.id, exam_id: run.exam_id, exam_title: p ? p.title : '', status: run.status }, questions },
      });
    }),

    // POST form record_id, results (JSON [{index, a, ok}]).
    'practice/redo_apply.php': (record, answer) => service.withUser(record, answer, (u) => {
      const body = fields(record);
      const run = ownRecord(u, body.record_id);
      if (!run) return answer(200, { success: false, message: '记录不存在' });
      const results = parseJson(body.results, null);
      if (!Array.isArray(results)) return answer(200, { success: false, message: '结果格式错误' });
      practice().redoApplied.push({ record_id: run.id, results });
      for (const r of results) if (r.ok) run.wrong = run.wrong.filter((i) => i !== r.index);
      return answer(200, { success: true, message: `已覆盖 ${results.length} 题的二刷结果` });
    }),

    // GET action=list&question_id; POST form action=add (question_id,
    // content) or action=delete (comment_id). Others' comments show once
    // approved; one's own at once.
    'practice/comments.php': (record, answer) => service.withUser(record, answer, (u) => {
      const body = fields(record);
      const view = (c) => {
        const { user_id, question_id, ...rest } = c;
        return { ...rest, is_mine: user_id === u.id };
      };
      if (record.method === 'GET' && record.action === 'list') {
        const qid = Number(record.query.question_id);
        const comments = practice().comments
          .filter((c) => c.question_id === qid && (c.status === 'approved' || c.user_id === u.id))
          .map(view);
        return answer(200, { success: true, data: { comments } });
      }
      if (record.method !== 'POST') return answer(400, { success: false, message: '不支持的请求' });
      if (body.action === 'add') {
        const content = String(body.content || '').trim();
        if (!content) return answer(200, { success: false, message: '请输入评论内容' });
        if (content.length > 500) return answer(200, { success: false, message: '评论最多 500 字' });
        const c = {
          id: practice().nextCommentId++, question_id: Number(body.question_id), user_id: u.id, full_name: u.full_name,
          username: u.username, user_type: u.user_type, avatar: u.avatar || '', status: 'pending', content,
          created_at: nowText(),
        };
        practice().comments.push(c);
        return answer(200, { success: true, message: '已发表，等待管理员审核', data: { comment: view(c) } });
      }
      if (body.action === 'delete') {
        const i = practice().comments.findIndex((c) => c.id === Number(body.comment_id));
        if (i < 0) return answer(200, { success: false, message: '评论不存在' });
        if (practice().comments[i].user_id !== u.id) return answer(200, { success: false, message: '只能删除自己的评论' });
        practice().comments.splice(i, 1);
        return answer(200, { success: true, message: '已删除' });
      }
      return answer(400, { success: false, message: '未知操作' });
    }),
  };
}

module.exports = { seed, routes, EVERY_KIND_ID, everyKindQuestions };
