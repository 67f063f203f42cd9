// The status page: reads /status.json (of the target in ?target=NAME when the exporter serves many),
// draws it, and reads it again every few seconds (?refresh=SECONDS, 5 unless told, 1 to 300).
'use strict';

(function () {
  const params = new URLSearchParams(window.location.search);
  const target = params.get('target') || '';
  const refreshSeconds = Math.min(300, Math.max(1, Number(params.get('refresh')) || 5));
  const jsonUrl = '/status.json' + (target ? '?target=' + encodeURIComponent(target) : '');
  const [metricsLink, jsonLink] = document.querySelectorAll('#links a');
  let chart = null;
  let chartLibrary = null;  // a promise of the library, loaded once the exporter says it has it

  function el(tag, attributes, children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) {
      if (name === 'text') node.textContent = value;
      else node.setAttribute(name, value);
    }
    for (const child of children || []) node.appendChild(child);
    return node;
  }

  function fill(tbody, rows) {
    tbody.replaceChildren(...rows);
  }

  function ratioText(ratio) {
    return ratio === null || ratio === undefined ? '\u2013' : (ratio * 100).toFixed(1) + '%';
  }

  function ratioLevel(ratio) {
    if (ratio === null || ratio === undefined) return '';
    if (ratio < 0.5) return 'critical';
    if (ratio < 0.8) return 'warning';
    return '';
  }

  function drawSummary(status) {
    const members = status.members;
    const up = members.filter((m) => m.state === 'up').length;
    const critical = status.attention.filter((a) => a.level === 'critical').length;
    const summary = document.getElementById('summary');
    summary.replaceChildren(
      el('span', { class: 'badge ' + (up === members.length && members.length > 0 ? 'up' : 'down'),
                   text: up + ' of ' + members.length + ' members up' }),
      document.createTextNode(' \u00b7 ' + status.structures.length + ' structures \u00b7 '),
      el('span', { class: critical ? 'badge down' : 'badge up',
                   text: critical ? critical + ' critical' : 'nothing critical' }));
  }

  function drawAttention(status) {
    const list = document.getElementById('attention');
    const items = status.attention.map((a) =>
      el('li', { class: a.level }, [el('b', { text: a.what }), document.createTextNode(a.why)]));
    for (const why of status.missing) {
      items.push(el('li', { class: 'warning' }, [el('b', { text: 'not shown' }), document.createTextNode(why)]));
    }
    if (items.length === 0) items.push(el('li', { class: 'none', text: 'All members up, every structure healthy.' }));
    list.replaceChildren(...items);
  }

  function drawMembers(status) {
    const rows = status.members.map((m) => {
      // The health's first word (SERVING, UNAVAILABLE): its reason is the last error's column.
      const agent = m.endpoint ? m.endpoint + (m.health ? ' (' + m.health.split(':')[0] + ')' : '') : 'local';
      return el('tr', { class: m.state, 'data-node': m.node }, [
        el('td', { text: m.node }),
        el('td', {}, [el('span', { class: 'badge ' + m.state, text: m.state })]),
        el('td', { class: 'muted', text: agent }),
        el('td', { text: m.error || '' }),
      ]);
    });
    fill(document.querySelector('#members tbody'), rows);
  }

  function drawStructures(status) {
    // The lowest hit ratio first: the structure that needs a look is at the top.
    const structures = status.structures.slice().sort((a, b) => (a.hitRatio ?? 2) - (b.hitRatio ?? 2));
    const rows = structures.map((s) => {
      const connections = Object.entries(s.connections)
        .map(([state, count]) => el('span', { class: 'badge ' + (state === 'ACTIVE' ? 'up' : 'warning'),
                                              text: (state || '?') + ' ' + count }));
      return el('tr', {}, [
        el('td', { text: s.group }),
        el('td', { text: s.structure }),
        el('td', { text: s.status }),
        el('td', { class: 'num ratio ' + ratioLevel(s.hitRatio), text: ratioText(s.hitRatio) }),
        el('td', { class: 'num', text: s.xiPerSecond === null ? '\u2013' : s.xiPerSecond.toFixed(2) }),
        el('td', {}, connections),
      ]);
    });
    fill(document.querySelector('#structures tbody'), rows);
  }

  function loadChartLibrary() {
    if (!chartLibrary) {
      chartLibrary = new Promise((resolve, reject) => {
        document.head.appendChild(el('link', { rel: 'stylesheet', href: '/assets/uPlot.min.css' }));
        const script = el('script', { src: '/assets/uPlot.iife.min.js' });
        script.onload = () => resolve(window.uPlot);
        script.onerror = () => reject(new Error('the chart library did not load'));
        document.head.appendChild(script);
      });
    }
    return chartLibrary;
  }

  const palette = ['#2e6fdb', '#d9480f', '#2b8a3e', '#862e9c', '#e67700', '#0b7285', '#c2255c', '#5c940d'];

  async function drawChart(status) {
    const box = document.getElementById('chart');
    if (!status.chart) {
      box.replaceChildren(el('p', { class: 'muted', text: 'This build has no chart library.' }));
      return;
    }
    const uPlot = await loadChartLibrary();
    document.getElementById('chart-licence').hidden = false;
    const history = status.history;
    const data = [history.time, ...history.series.map((s) => s.values.map((v) => (v === null ? null : v * 100)))];
    const names = history.series.map((s) => s.name).join('\n');
    const width = Math.max(300, box.clientWidth);
    if (chart && chart.names === names) {
      chart.setData(data);
      showOneScrape(history.time);
      return;
    }
    if (chart) chart.destroy();
    chart = new uPlot({
      width,
      height: 220,
      scales: { y: { range: [0, 100] } },
      axes: [{}, { label: '%', values: (u, ticks) => ticks.map((t) => t + '%') }],
      series: [{}, ...history.series.map((s, i) => ({
        label: s.name, stroke: palette[i % palette.length], width: 2, spanGaps: false,
        value: (u, v) => (v === null ? '\u2013' : v.toFixed(1) + '%'),
      }))],
    }, data, box);
    chart.names = names;
    showOneScrape(history.time);
  }

  // With one scrape so far, a minute around it, rather than the library's span of years.
  function showOneScrape(times) {
    if (times.length === 1) chart.setScale('x', { min: times[0] - 30, max: times[0] + 30 });
  }

  function drawTargets(targets) {
    document.getElementById('group-sections').hidden = true;
    document.getElementById('targets-section').hidden = false;
    metricsLink.textContent = metricsLink.getAttribute('href') + ' (the exporter\u2019s own)';
    document.getElementById('targets').replaceChildren(...targets.map((name) =>
      el('li', {}, [el('a', { href: '/?target=' + encodeURIComponent(name), text: name })])));
    document.getElementById('summary').textContent = targets.length + ' targets, each a group of its own.';
  }

  async function refresh() {
    const updated = document.getElementById('updated');
    try {
      const response = await fetch(jsonUrl, { cache: 'no-store' });
      if (!response.ok) throw new Error((await response.text()).trim() || 'HTTP ' + response.status);
      const status = await response.json();
      if (status.targets) {
        drawTargets(status.targets);
        return;  // the list does not change while the exporter runs
      }
      drawSummary(status);
      drawAttention(status);
      drawMembers(status);
      drawStructures(status);
      await drawChart(status);
      updated.className = '';
      updated.textContent = 'vexexporter ' + status.version + ' \u00b7 scraped ' +
        new Date(status.time * 1000).toLocaleTimeString() + ' \u00b7 refreshes every ' + refreshSeconds + ' s';
      document.body.dataset.refreshes = String(Number(document.body.dataset.refreshes || 0) + 1);
    } catch (error) {
      updated.className = 'error';
      updated.textContent = 'Cannot read the status: ' + error.message;
    }
    window.setTimeout(refresh, refreshSeconds * 1000);
  }

  if (target) {
    document.getElementById('target').textContent = target;
    metricsLink.href = '/probe?target=' + encodeURIComponent(target);
    metricsLink.textContent = '/probe?target=' + target;
    jsonLink.href = jsonUrl;
    document.title = 'vexexporter: ' + target;
  }
  refresh();
})();
