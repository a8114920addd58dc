// The parts of the front end's question form that every page shares: the
// kind of a question, its id, type name, stem, option texts and score.
// Each page adds what it needs on top (exam taking its sub-question index,
// practice its answer key and explanation).

const KIND_RULES = [
  [/single|单选/i, 'single_choice'],
  [/multi|多选/i, 'multiple_choice'],
  [/judge|判断|true/i, 'true_false'],
  [/fill|填空/i, 'fill_blank'],
  [/material|材料/i, 'material'],
];

// A service value as text: texts as they are, numbers and flags written out,
// anything else (objects, lists, null) as the empty text.
export function text(v) {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  return '';
}

export function finiteOr0(v) {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

export function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function optionText(o) {
  if (isObject(o)) return text(o.text) || text(o.content);
  return text(o);
}

// The raw type is tested before the type name can decide: the two are
// joined into one text and the first matching rule wins.
export function questionKind(rawType, typeName) {
  const probe = text(rawType) + text(typeName);
  const rule = KIND_RULES.find(([pattern]) => pattern.test(probe));
  return rule ? rule[1] : 'text';
}

// The shared fields of one service question object `q` (an object).
export function questionBase(q) {
  const rawType = text(q.question_type) || text(q.type);
  const typeName = text(q.type_name) || rawType;
  return {
    id: finiteOr0(q.id),
    qtype: questionKind(rawType, typeName),
    type_name: typeName,
    content: text(q.content),
    options: Array.isArray(q.options) ? q.options.map(optionText) : [],
    score: finiteOr0(q.score),
  };
}
