// The simulated game: renders one scene (see tests/sim/README.md) at the 1920x1080 reference and
// moves between its screens on clicks, keys and wheel turns. Every input event is kept in an
// in-page log and posted to the serving test server, so tests driving X11 can read it too.
(function () {
  'use strict';

  const REF_W = 1920;
  const REF_H = 1080;
  const WHEEL_NOTCH = 120;  // the wheel delta of one notch of a desktop mouse
  const DEFAULT_FONT = '"Noto Sans CJK SC", "Noto Sans CJK", sans-serif';

  const stage = document.getElementById('stage');
  const params = new URLSearchParams(location.search);
  const log = [];
  let seq = 0;
  // Tells this page load's events from those of earlier loads, whose seq also started at 0.
  const load = Date.now().toString(36) + Math.random().toString(36).slice(2, 8);
  let scene = null;
  let screens = {};
  let state = {};
  let loadedState = {};        // the state the page loaded with, for simOpen
  let current = null;
  let pending = null;          // timer of a delayed transition
  let shownAt = 0;             // when the current screen was shown (ms), for timed transitions
  let pressedAt = null;        // where the left button went down, for drags
  let dragged = false;         // the click that follows a drag's release is not a click
  let ready = false;
  let scale = 1;
  // Input handled so far (README: "What the page reports", "painted").
  const handled = { released: 0, notches: 0, keys: 0 };
  let paintAsked = false;
  let paintAgain = false;

  function post(record) {
    // Ordered by seq on the server: posts may overtake one another.
    fetch('/events', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                       body: JSON.stringify(record), keepalive: true }).catch(() => {});
  }

  function record(fields) {
    const r = Object.assign({ load: load, seq: seq++, time: Date.now(), screen: current }, fields);
    log.push(r);
    post(r);
    return r;
  }

  // A state variable by its path: "name", or "list.3" for an entry of a list.
  function get(path) {
    let v = state;
    for (const part of String(path).split('.')) {
      if (v === undefined || v === null) return undefined;
      v = v[part];
    }
    return v;
  }

  function put(path, value) {
    const parts = String(path).split('.');
    let v = state;
    for (const part of parts.slice(0, -1)) v = v[part];
    v[parts[parts.length - 1]] = value;
  }

  function fill(text) {
    return String(text).replace(/\{([A-Za-z_][A-Za-z0-9_]*(?:\.[0-9]+)?)\}/g,
      (m, name) => (get(name) !== undefined ? String(get(name)) : m));
  }

  function shown(el) {
    const all = (cond, ok) => Object.keys(cond || {}).every((k) => ok(get(k), cond[k]));
    return all(el.show_if, (a, b) => a === b) && all(el.hide_if, (a, b) => a !== b) &&
      all(el.show_if_at_least, (a, b) => (a || 0) >= b) && all(el.show_if_at_most, (a, b) => (a || 0) <= b);
  }

  function background(bg) {
    if (!bg) return '#000';
    if (typeof bg === 'string') return bg;
    const angle = bg.angle === undefined ? 180 : bg.angle;
    return 'linear-gradient(' + angle + 'deg, ' + bg.gradient.join(', ') + ')';
  }

  function px(v) { return v + 'px'; }

  // An element of the walkable world (README: "Walking") is drawn where the player's steps put it:
  // its centre moved sideways by walk_x steps, its size grown by walk_z steps forward.
  function placed(el) {
    if (!el.world) return el;
    const k = 1 + (el.world.grow || 0) * (state.walk_z || 0);
    const w = (el.w || 0) * k, h = (el.h || 0) * k;
    const cx = (el.x || 0) + (el.w || 0) / 2 + (el.world.shift || 0) * (state.walk_x || 0);
    const cy = (el.y || 0) + (el.h || 0) / 2;
    return { x: Math.round(cx - w / 2), y: Math.round(cy - h / 2), w: Math.round(w), h: Math.round(h) };
  }

  function place(node, el) {
    const at = placed(el);
    node.style.left = px(at.x || 0);
    node.style.top = px(at.y || 0);
    if (at.w !== undefined) node.style.width = px(at.w);
    if (at.h !== undefined) node.style.height = px(at.h);
  }

  function render() {
    const s = screens[current];
    stage.textContent = '';
    stage.style.background = background(s.background);
    stage.dataset.screen = current;
    for (const el of s.elements || []) {
      if (!shown(el)) continue;
      let node;
      if (el.type === 'rect') {
        node = document.createElement('div');
        node.style.background = background(el.color);
        if (el.radius) node.style.borderRadius = px(el.radius);
        if (el.border) node.style.border = el.border;
      } else if (el.type === 'image') {
        node = document.createElement('img');
        node.src = fill(el.src);
        node.draggable = false;
      } else if (el.type === 'text') {
        node = document.createElement('div');
        node.className = 'text';
        node.textContent = fill(el.text);
        node.style.fontSize = px(el.size || 32);
        node.style.color = el.color || '#ffffff';
        node.style.fontFamily = el.font ? '"' + el.font + '", ' + DEFAULT_FONT : DEFAULT_FONT;
        node.style.fontWeight = el.weight || 400;
        if (el.align) {
          node.style.textAlign = el.align;
          if (el.w === undefined) throw new Error('aligned text needs a width: ' + el.text);
        }
      } else {
        throw new Error('unknown element type ' + el.type + ' on screen ' + current);
      }
      place(node, el);
      stage.appendChild(node);
    }
  }

  // A screen without timed transitions needs no timer: the page then wakes only on input.
  let clock = null;

  function watchTimers() {
    const wanted = (screens[current].transitions || []).some((t) => t.on === 'timer');
    if (wanted && clock === null) clock = setInterval(timed, 100);
    if (!wanted && clock !== null) { clearInterval(clock); clock = null; }
  }

  function show(id) {
    if (!(id in screens)) throw new Error('unknown screen ' + id);
    current = id;
    shownAt = Date.now();
    watchTimers();
    render();
    record({ type: 'screen' });
    askPaint();
  }

  // Reports "painted" with the input counts once everything handled up to a frame is on the
  // screen and no delayed transition is still to come: once the screen's images are in, the counts
  // are taken at the next frame, reported two frames later (the frame has reached the window by
  // then). Input that arrives meanwhile, or a frame with an image still loading, asks again.
  function askPaint() {
    if (paintAsked) { paintAgain = true; return; }
    paintAsked = true;
    imagesIn().then(() => requestAnimationFrame(() => {
      const counts = Object.assign({}, handled);
      const idle = pending === null;
      const complete = imagesComplete();
      requestAnimationFrame(() => requestAnimationFrame(() => {
        paintAsked = false;
        if (idle && complete && pending === null) record(Object.assign({ type: 'painted' }, counts));
        if (!complete) paintAgain = true;
        if (paintAgain) { paintAgain = false; askPaint(); }
      }));
    }));
  }

  // Each render makes the screen's images anew, and they load and decode after it: a frame shows
  // an image only once that is done (a broken one counts as in).
  function imagesIn() {
    return Promise.all(Array.from(stage.querySelectorAll('img')).map((img) => img.decode().catch(() => {})));
  }

  function imagesComplete() {
    return Array.from(stage.querySelectorAll('img')).every((img) => img.complete);
  }

  // A transition's conditions: "if" (equal), "if_at_least", "if_at_most" (numbers).
  function allowed(t) {
    const all = (cond, ok) => Object.keys(cond || {}).every((k) => ok(get(k), cond[k]));
    return all(t.if, (a, b) => a === b) && all(t.if_at_least, (a, b) => (a || 0) >= b) &&
      all(t.if_at_most, (a, b) => (a || 0) <= b);
  }

  // The board slot (a state list entry, "front.2") whose area of the scene's "slots" holds a point.
  function slotAt(p) {
    for (const [list, areas] of Object.entries(scene.slots || {})) {
      for (let i = 0; i < areas.length; ++i) if (p && inside(areas[i], p.x, p.y)) return list + '.' + i;
    }
    return null;
  }

  // The item bar's place (index into cw_items, of the scene's "item_slots") under a point, or -1.
  function barAt(p) {
    return p ? (scene.item_slots || []).findIndex((area) => inside(area, p.x, p.y)) : -1;
  }

  // An item leaves the bar: the ones below move up a place.
  function takeOffBar(k) {
    const items = state.cw_items;
    items.splice(k, 1);
    items.push('');
  }

  function intoFirstFree(list, value) {
    const free = list.indexOf('');
    if (free < 0) return false;
    list[free] = value;
    return true;
  }

  // The board's operations (README: "Slots, panel and shop").
  function board(t, at) {
    const chars = scene.characters || {};
    let changed = false;
    if (t.swap_slots && at) {
      const a = slotAt(at.from), b = slotAt(at.to);
      if (a && b && a !== b) {
        const va = get(a);
        put(a, get(b));
        put(b, va);
        changed = true;
      }
    }
    if (t.open_slot && at) {
      const slot = slotAt(at.to);
      const name = slot ? get(slot) || '' : '';
      const info = chars[name] || {};
      state.cw_panel = name ? slot : '';
      state.cw_panel_name = name;
      state.cw_panel_pos = name ? info.pos || 'all' : '';
      state.cw_panel_cost = name && info.cost !== undefined ? String(info.cost) : '';
      changed = true;
    }
    if (t.sell_panel && state.cw_panel) {
      put(state.cw_panel, '');
      state.cw_panel = state.cw_panel_name = state.cw_panel_pos = state.cw_panel_cost = '';
      changed = true;
    }
    if (t.buy_card !== undefined) {
      const name = (state.cw_cards || [])[t.buy_card] || '';
      const cost = Number((chars[name] || {}).cost || 1);
      const bench = state[t.into || 'cw_bench'] || [];
      const free = bench.indexOf('');
      if (name && (state.cw_money || 0) >= cost && free >= 0) {
        state.cw_money -= cost;
        state.cw_cards[t.buy_card] = '';
        if (state.cw_stars) state.cw_stars[t.buy_card] = 0;
        bench[free] = name;
        changed = true;
      }
    }
    // An item dragged from the item bar onto a board slot: off the bar, onto that slot's
    // character; a basic item joining its partner on the character makes the advanced item.
    // The lucky token is used up and opens its choice (cw_token_open); the furnace only works
    // on the bar.
    if (t.equip_item && at) {
      const k = barAt(at.from);
      const slot = slotAt(at.to);
      const who = slot ? get(slot) || '' : '';
      const items = state.cw_items || [];
      const item = k >= 0 ? items[k] || '' : '';
      if (item === 'token' && who) {
        takeOffBar(k);
        state.cw_token_open = 1;
        changed = true;
      } else if (item && item !== 'stove' && who) {
        takeOffBar(k);
        const gear = state.cw_gear = state.cw_gear || {};
        const worn = gear[who] = gear[who] || [];
        const made = { e7: { shoe: 'firestorm', e1: 'chainsaw' }, shoe: { e7: 'firestorm' }, e1: { e7: 'chainsaw' } };
        const partner = Object.keys(made[item] || {}).find((p) => worn.includes(p));
        if (partner) worn[worn.indexOf(partner)] = made[item][partner];
        else worn.push(item);
        changed = true;
      }
    }
    // The furnace dragged onto a basic item of the bar: that item becomes the next basic item
    // (e1 to e2, ..., e7 to e1) and the furnace is used up.
    if (t.smelt_item && at) {
      const items = state.cw_items || [];
      const k = barAt(at.from), j = barAt(at.to);
      const target = j >= 0 ? String(items[j] || '') : '';
      if (k >= 0 && items[k] === 'stove' && /^e[1-7]$/.test(target)) {
        items[j] = 'e' + (Number(target.slice(1)) % 7 + 1);
        takeOffBar(k);
        changed = true;
      }
    }
    // An item taken from a choice (the item box, the token's options): into the bar's first
    // free place.
    if (t.give_item) changed = intoFirstFree(state.cw_items || [], t.give_item) || changed;
    // A character taken from a choice (the expert invitation): into the bench's first free slot.
    if (t.hire) changed = intoFirstFree(state.cw_bench || [], t.hire) || changed;
    // "shift": {var: list}: the list's first entry moves into var ("" once the list is empty).
    for (const [k, list] of Object.entries(t.shift || {})) {
      const queue = get(list) || [];
      put(k, queue.length ? queue.shift() : '');
      changed = true;
    }
    if (t.next_cards) {
      const rows = state.cw_offers || [];
      const row = rows.length ? rows.shift() : [];
      state.cw_cards = [0, 1, 2, 3, 4].map((i) => String(row[i] || '').replace(/\*$/, ''));
      state.cw_stars = [0, 1, 2, 3, 4].map((i) => (/\*$/.test(String(row[i] || '')) ? 1 : 0));
      changed = true;
    }
    return changed;
  }

  // A paste button: reads the page's clipboard into state[paste.var] and, when paste.answer is
  // named, the number that paste.answers gives the text (else paste.default) into it; the rest of
  // the transition follows once the text is in. A refused or empty read pastes nothing.
  function paste(t, at) {
    const p = t.paste;
    const read = navigator.clipboard && navigator.clipboard.readText
      ? navigator.clipboard.readText() : Promise.reject(new Error('no clipboard'));
    read.then((text) => {
      if (!text) throw new Error('empty clipboard');
      state[p.var] = text;
      if (p.answer) state[p.answer] = (p.answers && text in p.answers) ? p.answers[text] : (p.default || 0);
      record({ type: 'paste', text: text });
      apply(Object.assign({}, t, { paste: null }), at);
    }).catch((err) => record({ type: 'paste_failed', message: String(err && err.message || err) }));
  }

  function apply(t, at) {
    if (t.paste) { paste(t, at); return; }
    for (const [k, v] of Object.entries(t.set || {})) put(k, v);
    for (const [k, v] of Object.entries(t.add || {})) {
      // A number, or {"var": name, "times": factor}: that variable's value times the factor.
      const d = typeof v === 'object' && v !== null ? (get(v.var) || 0) * (v.times === undefined ? 1 : v.times) : v;
      let n = (get(k) || 0) + d;
      if (t.min !== undefined) n = Math.max(t.min, n);
      if (t.max !== undefined) n = Math.min(t.max, n);
      put(k, n);
    }
    const moved = board(t, at);
    if (t.set || t.add || moved) record({ type: 'state', state: JSON.parse(JSON.stringify(state)) });
    if (pending !== null) { clearTimeout(pending); pending = null; }
    const go = () => { pending = null; if (t.to) show(t.to); else render(); };
    if (t.delay > 0) {
      if (t.set || t.add) render();
      pending = setTimeout(go, t.delay * 1000);
    } else {
      go();
    }
  }

  function inside(area, x, y) {
    return !area || (x >= area[0] && y >= area[1] && x < area[0] + area[2] && y < area[1] + area[3]);
  }

  function sameKey(want, got) {
    return want === got || (want.length === 1 && got.length === 1 && want.toLowerCase() === got.toLowerCase());
  }

  function dispatch(kind, test, at) {
    if (!ready || pending !== null) return false;
    for (const t of screens[current].transitions || []) {
      if (t.on === kind && allowed(t) && test(t)) { apply(t, at); return true; }
    }
    return false;
  }

  function ref(ev) {
    return { x: Math.round(ev.clientX / scale), y: Math.round(ev.clientY / scale) };
  }

  function onMouse(ev) {
    const p = ref(ev);
    record({ type: ev.type, x: p.x, y: p.y, button: ev.button });
    if (ev.type === 'mouseup') ++handled.released;
    handleMouse(ev, p);
    askPaint();
  }

  function handleMouse(ev, p) {
    if (ev.type === 'mousedown' && ev.button === 0) {
      pressedAt = p;
      dragged = false;
    } else if (ev.type === 'mouseup' && ev.button === 0 && pressedAt) {
      const from = pressedAt;
      pressedAt = null;
      if (Math.abs(p.x - from.x) > 5 || Math.abs(p.y - from.y) > 5) {
        dragged = true;
        dispatch('drag', (t) => inside(t.from, from.x, from.y) && inside(t.area, p.x, p.y), { from: from, to: p });
      }
    } else if (ev.type === 'click' && dragged) {
      dragged = false;
    } else if (ev.type === 'click' || ev.type === 'auxclick') {
      dispatch('click', (t) => (t.button || 0) === ev.button && inside(t.area, p.x, p.y) &&
        (!t.open_slot || slotAt(p) !== null), { from: p, to: p });
    }
  }

  // Walking (README: "Walking"): on a screen with "walk", "a" and "d" step sideways and "w" forward,
  // one step on the key going down and one more every walk_pace seconds while it stays down.
  const WALK = { a: ['walk_x', 1], d: ['walk_x', -1], w: ['walk_z', 1] };
  const held = {};

  function step(key) {
    const s = screens[current];
    if (!ready || pending !== null || !s || !s.walk) return;
    const [name, delta] = WALK[key];
    const limit = name === 'walk_z' ? [0, 12] : [-12, 12];
    const v = Math.max(limit[0], Math.min(limit[1], (state[name] || 0) + delta));
    if (v === state[name]) return;
    state[name] = v;
    record({ type: 'state', state: JSON.parse(JSON.stringify(state)) });
    render();
  }

  function walkKey(ev) {
    const key = String(ev.key).toLowerCase();
    if (!(key in WALK)) return;
    if (ev.type === 'keyup') {
      if (held[key]) clearInterval(held[key]);
      delete held[key];
    } else if (!ev.repeat && !held[key]) {
      step(key);
      held[key] = setInterval(() => step(key), ((scene && scene.walk_pace) || 0.5) * 1000);
    }
  }

  function onKey(ev) {
    record({ type: ev.type, key: ev.key, code: ev.code });
    ev.preventDefault();
    if (ev.type === 'keydown') ++handled.keys;
    walkKey(ev);
    if (ev.type === 'keydown' && !ev.repeat) dispatch('key', (t) => sameKey(t.key, ev.key));
    askPaint();
  }

  function onWheel(ev) {
    const p = ref(ev);
    record({ type: 'wheel', x: p.x, y: p.y, delta: ev.deltaY, mode: ev.deltaMode });
    ev.preventDefault();
    const dir = ev.deltaY > 0 ? 'down' : 'up';
    if (ev.deltaY === 0) return;
    // A desktop wheel notch is 120 pixels; the browser merges notches that come faster than the
    // page handles them into one event of their summed delta. Smaller deltas count one notch.
    const notches = Math.abs(ev.deltaY) >= WHEEL_NOTCH ? Math.round(Math.abs(ev.deltaY) / WHEEL_NOTCH) : 1;
    handled.notches += notches;
    const on = current;
    for (let i = 0; i < notches && current === on; ++i) {
      if (!dispatch('wheel', (t) => (t.direction || dir) === dir && inside(t.area, p.x, p.y))) break;
    }
    askPaint();
  }

  function fit() {
    scale = Math.min(window.innerWidth / REF_W, window.innerHeight / REF_H) || 1;
    stage.style.transform = scale === 1 ? '' : 'scale(' + scale + ')';
  }

  async function start() {
    const src = params.get('scene') || 'scene.json';
    const res = await fetch(src, { cache: 'no-store' });
    if (!res.ok) throw new Error('scene ' + src + ': HTTP ' + res.status);
    scene = await res.json();
    screens = {};
    for (const s of scene.screens) screens[s.id] = s;
    loadedState = JSON.parse(JSON.stringify(scene.state || {}));
    state = JSON.parse(JSON.stringify(loadedState));
    document.title = scene.title || document.title;
    const first = params.get('start') || scene.start;
    fit();
    show(first);
    await drawn();
    ready = true;
    record({ type: 'ready', width: window.innerWidth, height: window.innerHeight });
    // Three frames later what the page drew on loading has reached the window.
    requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(() => record({ type: 'drawn' }))));
  }

  // Every image of the screen loaded and the fonts too, so screenshots show the whole screen.
  async function drawn() {
    await Promise.all(Array.from(stage.querySelectorAll('img')).map((img) =>
      img.complete ? Promise.resolve() : new Promise((ok) => { img.onload = ok; img.onerror = ok; })));
    await document.fonts.ready;
  }

  // Shows a screen as a new load of the page opened on it would: the state the page loaded with,
  // no delayed transition pending, input ignored until its images are in. Resolves with the
  // screen shown once two more frames have been painted.
  async function open(id) {
    if (!scene) throw new Error('the scene is not loaded');
    if (pending !== null) { clearTimeout(pending); pending = null; }
    for (const key of Object.keys(held)) { clearInterval(held[key]); delete held[key]; }
    pressedAt = null;
    dragged = false;
    ready = false;
    state = JSON.parse(JSON.stringify(loadedState));
    show(id);
    await drawn();
    ready = true;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return current;
  }

  for (const t of ['mousedown', 'mouseup', 'click', 'auxclick']) window.addEventListener(t, onMouse, true);
  for (const t of ['keydown', 'keyup']) window.addEventListener(t, onKey, true);
  window.addEventListener('wheel', onWheel, { capture: true, passive: false });
  window.addEventListener('contextmenu', (ev) => ev.preventDefault());
  window.addEventListener('resize', fit);
  // Timed transitions: the first whose seconds on the current screen have passed and whose
  // conditions hold, looked for every 100 ms while the screen shown has any.
  function timed() {
    if (!ready || pending !== null || !current) return;
    const on = (Date.now() - shownAt) / 1000;
    const was = current;
    // One that stays on the screen counts its seconds again from now.
    if (dispatch('timer', (t) => on >= (t.after || 0)) && current === was) shownAt = Date.now();
  }

  window.simEvents = () => log.slice();
  window.simState = () => ({ ready: ready, screen: current, state: JSON.parse(JSON.stringify(state)) });
  window.simShow = (id) => { show(id); return current; };
  window.simOpen = open;

  start().catch((err) => {
    record({ type: 'error', message: String(err && err.message || err) });
    stage.textContent = String(err);
    stage.style.color = '#f00';
  });
})();
