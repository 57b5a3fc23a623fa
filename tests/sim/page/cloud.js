// The cloud edition's page as the cloud front end sees it: a login frame until the login cookie
// is set, then the welcome card with the play time and the enter button, the queue choice, the
// queue, and the game player showing the simulated game. The serving test server decides the
// play time and the queue through /cloud/config.
(function () {
  'use strict';
  const wrapper = document.querySelector('.home-wrapper');

  function el(tag, cls, text) {
    const n = document.createElement(tag);
    if (cls) n.className = cls;
    if (text !== undefined) n.textContent = text;
    return n;
  }

  function loggedIn() {
    return document.cookie.split(';').some((c) => c.trim().startsWith('cloud_login_token='));
  }

  function showGame(config) {
    const player = el('div', 'game-player');
    const frame = document.createElement('iframe');
    // The game reads the clipboard (the redemption code's paste button).
    frame.allow = 'clipboard-read; clipboard-write';
    frame.src = '/?start=' + encodeURIComponent(config.game_start || 'main');
    player.appendChild(frame);
    document.body.appendChild(player);
    frame.addEventListener('load', () => frame.focus());
  }

  function queue(config) {
    const box = el('div', 'waiting-in-queue');
    box.appendChild(el('div', 'queue-title', '排队中'));
    const wait = el('span', 'time-hide__text');
    box.appendChild(wait);
    document.body.appendChild(box);
    const end = Date.now() + config.queue_seconds * 1000;
    const tick = () => {
      const left = Math.max(0, Math.ceil((end - Date.now()) / 1000));
      wait.textContent = '预计等待 ' + left + ' 秒';
      if (Date.now() >= end) {
        box.remove();
        showGame(config);
      } else {
        setTimeout(tick, 250);
      }
    };
    tick();
  }

  function chooseQueue(config) {
    const dialog = el('div', 'queue-dialog');
    dialog.setAttribute('role', 'dialog');
    dialog.setAttribute('aria-labelledby', '请选择排队队列');
    ['优先队列', '普通队列'].forEach((name) => {
      const item = el('div', 'coin-prior-choose-item-include-info', name);
      item.addEventListener('click', () => {
        if (config.sticky_queue_choice) return;
        dialog.remove();
        queue(config);
      });
      dialog.appendChild(item);
    });
    document.body.appendChild(dialog);
  }

  function welcome(config) {
    const w = el('div', 'welcome');
    const ww = el('div', 'welcome-wrapper');
    const card = el('div', 'wel-card');
    card.appendChild(el('div', 'user-aid wel-card__aid', '通行证 ID 100000001'));
    const content = el('div', 'wel-card__content');
    const wallet = el('div', 'wel-card__content--wallet');
    const coin = el('div', 'wallet-item coin');
    const coinLeft = el('div', 'left');
    const coinSpan = el('span');
    if (config.paid !== null) {
      const value = el('span', 'left__value');
      value.appendChild(el('span', '', String(config.paid)));
      value.appendChild(el('span', '', ' 分钟'));
      coinSpan.appendChild(value);
    }
    coinLeft.appendChild(coinSpan);
    coin.appendChild(coinLeft);
    wallet.appendChild(coin);
    if (config.free !== null) {
      const ft = el('div', 'wallet-item ft');
      const left = el('div', 'left');
      const span = el('span');
      span.appendChild(el('span', '', '免费时长'));
      span.appendChild(el('span', '', String(config.free)));
      left.appendChild(span);
      ft.appendChild(left);
      wallet.appendChild(ft);
    }
    content.appendChild(wallet);
    const start = el('div', 'wel-card__content--start', '开始游戏');
    start.addEventListener('click', () => {
      if (config.choose_queue) chooseQueue(config);
      else queue(config);
    });
    content.appendChild(start);
    card.appendChild(content);
    ww.appendChild(card);
    w.appendChild(ww);
    wrapper.appendChild(w);
    if (localStorage.getItem('cg_hkrpg_cn_guide_shown') !== 'true') {
      const mask = el('div', 'guide-mask');
      const close = el('div', 'guide-close-btn__x');
      close.addEventListener('click', () => {
        mask.remove();
        localStorage.setItem('cg_hkrpg_cn_guide_shown', 'true');
      });
      mask.appendChild(close);
      document.body.appendChild(mask);
    }
  }

  fetch('/cloud/config').then((r) => r.json()).then((config) => {
    if (loggedIn()) {
      welcome(config);
    } else {
      const frame = document.createElement('iframe');
      frame.id = 'mihoyo-login-platform-iframe';
      frame.src = '/cloud/login';
      wrapper.appendChild(frame);
    }
  });
})();
