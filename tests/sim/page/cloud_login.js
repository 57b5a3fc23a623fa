// The login frame (its texts live here, not in the frame's markup, so that a search of the
// frame's text finds only what is shown): the QR button asks the server for a code, then the frame polls the server for
// the scan, the confirmation (which sets the login cookie) and the expiry of the code.
(function () {
  'use strict';
  let wrap = null;
  let polling = false;

  function loadCode() {
    fetch('/cloud/qr', { method: 'POST' }).then((r) => r.json()).then((qr) => {
      if (!wrap) {
        wrap = document.createElement('div');
        wrap.className = 'qr-wrap';
        wrap.innerHTML = '<img alt=""><div class="qr-expired">二维码已过期，点击刷新</div>';
        wrap.addEventListener('click', () => {
          if (wrap.querySelector('.qr-expired').style.display === 'block') loadCode();
        });
        document.body.appendChild(wrap);
      }
      const img = wrap.querySelector('img');
      img.className = '';
      wrap.querySelector('.qr-expired').style.display = 'none';
      img.onload = () => { img.className = 'qr-loaded'; };
      img.src = qr.image;
      if (!polling) {
        polling = true;
        poll();
      }
    });
  }

  function poll() {
    fetch('/cloud/qr/status').then((r) => r.json()).then((s) => {
      if (s.state === 'expired') {
        wrap.querySelector('img').className = '';
        wrap.querySelector('.qr-expired').style.display = 'block';
      } else if (s.state === 'scanned' && !document.querySelector('.scan-tip')) {
        const tip = document.createElement('div');
        tip.className = 'scan-tip';
        tip.textContent = '扫码成功，请在手机上确认登录';
        document.body.appendChild(tip);
      } else if (s.state === 'confirmed') {
        document.cookie = 'cloud_login_token=' + s.token + '; path=/; max-age=86400';
        top.location.reload();
        return;
      }
      setTimeout(poll, 300);
    }).catch(() => setTimeout(poll, 300));
  }

  document.querySelector('.qr-login-btn').addEventListener('click', loadCode);
})();
