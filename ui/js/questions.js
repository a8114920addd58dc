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

export function asText(v) {
  if (v === null || v === undefined) return '';
  return typeof v === 'string' ? v : String(v);
}

export function numberOr0(v) {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

function optionText(o) {
  if (typeof o === 'string') return o;
  if (o && typeof o === 'object') return asText(o.text || o.content || '');
  return asText(o);
}

// The raw type is tested before the type name can decide: the two are
// joined into one text and the first matching rule wins.
export function questionKind(rawType, typeName) {
  const probe = asText(rawType) + asText(typeName);
  const rule = KIND_RULES.find(([pattern]) => pattern.test(probe));
  return rule ? rule[1] : 'text';
}

// The shared fields of one service question object `q` (an object).
export function questionBase(q) {
  const rawType = asText(q.question_type || q.type || '');
  const typeName = asText(q.type_name || rawType);
  return {
    id: numberOr0(q.id),
    qtype: questionKind(rawType, typeName),
    type_name: typeName,
    content: asText(q.content),
    options: Array.isArray(q.options) ? q.options.map(optionText) : [],
    score: numberOr0(q.score),
  };
}
