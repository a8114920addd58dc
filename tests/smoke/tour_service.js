'use strict';
// The fake exam service for the page tour of the real client, in a process
// of its own: every request counts as one of the demo user's. The tour's
// fixture plugin asks "backend/api/smoke_tour.php" again and again which step
// to show; the answer names the step last written to standard input. Each of
// those questions (with what the plugin reports of the step it has done) is
// written as one JSON line on standard output.
//
//   node tour_service.js     prints {"url": ...}, then {"query": ...} lines;
//                            reads step names, one a line; ends with its input

const path = require('node:path');
const readline = require('node:readline');
const { startFakeService } = require(path.join(__dirname, '..', 'web', 'fake-service', 'server.js'));

const TOUR = 'smoke_tour.php';

startFakeService().then((service) => {
  service.signedInAs = 'demo';
  const requests = service.requests;
  requests.push = (...records) => {
    for (const record of records) {
      if (record.endpoint === TOUR) process.stdout.write(`${JSON.stringify({ query: record.query })}\n`);
    }
    return Array.prototype.push.apply(requests, records);
  };
  const answer = (step) => {
    // The step of a lost session: the service no longer knows it for the paper.
    if (step === 'take-session-lost') {
      service.override('exam/take.php', { status: 401, body: { success: false, message: '请先登录' }, times: 1 });
    }
    // The step of the last minute: a paper of 55 seconds.
    if (step === 'take-last-minute') {
      const paper = service.state.papers.find((p) => p.id === 11);
      if (paper) paper.duration = 55 / 60;
    }
    // The step of the blanks: a paper of a blank and a question of two.
    if (step === 'mock-blank' && !service.state.papers.some((p) => p.id === 82)) {
      const part = (id, index) => ({ id, question_type: 'fill_blank', type_name: '填空题', score: 2,
        sub_question_index: index, content: `第 ${index + 1} 空`, answer: 'a' });
      service.state.papers.push({
        id: 82, title: '空白填空', subject: 'math', difficulty: 'easy', duration: 60, price: 0, creator_id: null,
        author_name: '澜序教研组', description: '', is_published: 1, share_code: null, created_at: '2026-11-20 09:00:00',
        questions: [
          { id: 821, question_type: 'fill_blank', type_name: '填空题', score: 2, content: '一加一等于', answer: '2' },
          { id: 822, question_type: 'fill_blank', type_name: '完形填空', score: 4, content: '填两空',
            sub_questions: [part(8221, 0), part(8222, 1)] },
        ],
      });
    }
    service.override(TOUR, { status: 200, body: { success: true, data: { step } } });
  };
  answer('');
  process.stdout.write(`${JSON.stringify({ url: service.url })}\n`);
  const stop = () => service.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  readline.createInterface({ input: process.stdin })
    .on('line', (line) => answer(line.trim()))
    .on('close', stop);
});
