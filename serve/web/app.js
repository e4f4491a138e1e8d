// SPDX-License-Identifier: MIT
// The page: a search box with headwords suggested while typing, keyboard
// navigation, answers under a heading per dictionary, the word in the URL.
// Text from dictionaries is set as text; only the "html" field, which the
// server builds with every byte escaped, is set as markup.
'use strict';

const q = document.getElementById('q');
const dictSelect = document.getElementById('dict');
const list = document.getElementById('suggestions');
const answers = document.getElementById('answers');
let picked = -1;
let typed = 0; // numbers the prefix requests, so that a late answer is dropped

function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined) e.textContent = text;
  if (cls) e.className = cls;
  return e;
}

function dictParam() {
  return dictSelect.value ? '&dict=' + encodeURIComponent(dictSelect.value) : '';
}

async function getJson(path) {
  const r = await fetch(path, { headers: { Accept: 'application/json' } });
  return r.json();
}

function hideSuggestions() {
  list.hidden = true;
  list.replaceChildren();
  picked = -1;
  q.setAttribute('aria-expanded', 'false');
}

function showPicked() {
  [...list.children].forEach((li, i) => li.setAttribute('aria-selected', i === picked ? 'true' : 'false'));
}

async function suggestFor(text) {
  const mine = ++typed;
  if (!text) return hideSuggestions();
  const data = await getJson('/api/prefix?limit=10&q=' + encodeURIComponent(text) + dictParam());
  if (mine !== typed) return;
  list.replaceChildren();
  picked = -1;
  for (const word of data.headwords || []) {
    const li = el('li', word);
    li.setAttribute('role', 'option');
    li.addEventListener('mousedown', (e) => { e.preventDefault(); lookUp(word, true); });
    list.appendChild(li);
  }
  list.hidden = list.children.length === 0;
  q.setAttribute('aria-expanded', list.hidden ? 'false' : 'true');
}

function pageUrl(word) {
  const params = new URLSearchParams();
  if (word) params.set('q', word);
  if (dictSelect.value) params.set('dict', dictSelect.value);
  const s = params.toString();
  return '/' + (s ? '?' + s : '');
}

function render(data, word) {
  answers.replaceChildren();
  const found = data.answers || [];
  if (found.length === 0) {
    const p = el('p', 'No entry for \u201c' + word + '\u201d.', 'none');
    answers.appendChild(p);
    if ((data.suggestions || []).length) {
      const near = el('p', 'Nearest: ');
      data.suggestions.forEach((s, i) => {
        const a = el('a', s);
        a.href = pageUrl(s);
        a.addEventListener('click', (e) => { e.preventDefault(); lookUp(s, true); });
        if (i) near.appendChild(document.createTextNode(', '));
        near.appendChild(a);
      });
      answers.appendChild(near);
    }
    return;
  }
  if (data.tier && data.tier !== 'exact') {
    // Not the word asked for: say so, and which headwords stand for it.
    const shown = [...new Set(found.map((a) => a.headword))].join(', ');
    answers.appendChild(el('p', 'No entry for \u201c' + word + '\u201d; showing ' + shown +
                           ' (' + data.tier + ').', 'note'));
  }
  let section = null, last = null;
  for (const a of found) {
    if (a.dict !== last) {
      section = el('section');
      section.dataset.dict = a.dict;
      section.appendChild(el('h2', a.book));
      answers.appendChild(section);
      last = a.dict;
    }
    const h = el('h3', a.headword);
    if (a.tier !== 'exact') h.appendChild(el('span', a.tier, 'tier'));
    section.appendChild(h);
    const body = el('div');
    body.innerHTML = a.html; // escaped by the server, byte for byte
    section.appendChild(body);
  }
}

async function lookUp(word, push) {
  hideSuggestions();
  q.value = word;
  if (push) history.pushState({ q: word }, '', pageUrl(word));
  document.title = word ? word + ' \u2013 Lexaloom' : 'Lexaloom';
  if (!word) return answers.replaceChildren();
  const data = await getJson('/api/lookup?q=' + encodeURIComponent(word) + dictParam());
  if (q.value === word) render(data, word);
}

function fromLocation() {
  const params = new URLSearchParams(location.search);
  if (params.has('dict')) dictSelect.value = params.get('dict');
  lookUp(params.get('q') || '', false);
}

q.addEventListener('input', () => suggestFor(q.value));
q.addEventListener('keydown', (e) => {
  const n = list.children.length;
  if (e.key === 'ArrowDown' && n) {
    picked = (picked + 1) % n;
    showPicked();
    e.preventDefault();
  } else if (e.key === 'ArrowUp' && n) {
    picked = (picked - 1 + n) % n;
    showPicked();
    e.preventDefault();
  } else if (e.key === 'Escape') {
    hideSuggestions();
  } else if (e.key === 'Enter') {
    e.preventDefault();
    const word = picked >= 0 ? list.children[picked].textContent : q.value.trim();
    typed++;
    lookUp(word, true);
  }
});
document.getElementById('search').addEventListener('submit', (e) => e.preventDefault());
document.addEventListener('keydown', (e) => {
  if (e.key === '/' && document.activeElement !== q) {
    e.preventDefault();
    q.focus();
    q.select();
  }
});
dictSelect.addEventListener('change', () => lookUp(q.value.trim(), true));
window.addEventListener('popstate', fromLocation);

getJson('/api/dictionaries').then((data) => {
  for (const d of data.dictionaries || []) {
    const o = el('option', d.book);
    o.value = d.name;
    dictSelect.appendChild(o);
  }
  fromLocation();
});
