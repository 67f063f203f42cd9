// What the status page's browser checks share: chromium launched headless, a page whose requests to
// any host but the exporter's are refused and kept, its errors kept, and the one line each check ends
// with ("ok", or "failed: WHY" and exit 1).
'use strict';

const WAIT_MS = 30000;

let browser = null;

async function fail(why) {
  process.stdout.write('failed: ' + why + '\n');
  if (browser) await browser.close().catch(() => {});
  process.exit(1);
}

// Opens `pageUrl` in a browser of `viewport`.  `outside` gets every address of another host the page
// asked for (refused), `errors` what the console and the page said of errors, and with
// failedRequests each request that failed.
async function openPage(chromium, chromiumPath, pageUrl, viewport, { failedRequests = false } = {}) {
  // Root cannot run chromium's sandbox; a user can.
  const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args, timeout: WAIT_MS });
  const context = await browser.newContext({ viewport });
  const exporter = new URL(pageUrl);
  const outside = [];
  await context.route('**/*', (route) => {
    const asked = new URL(route.request().url());
    if (asked.host !== exporter.host) {
      outside.push(asked.href);
      return route.abort();
    }
    return route.continue();
  });
  const page = await context.newPage();
  const errors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push('console: ' + message.text());
  });
  page.on('pageerror', (error) => errors.push('page: ' + error.message));
  if (failedRequests) page.on('requestfailed', (request) => errors.push('request failed: ' + request.url()));
  await page.goto(pageUrl, { timeout: WAIT_MS });
  return { page, outside, errors };
}

// Fails when the page asked another host or said an error.
async function checkClean({ outside, errors }) {
  if (outside.length > 0) await fail('the page asked other hosts: ' + outside.join(' '));
  if (errors.length > 0) await fail(errors.join('; '));
}

async function pass() {
  await browser.close();
  process.stdout.write('ok\n');
  process.exit(0);  // standard input, once read, would keep a script alive
}

// Runs `main`, bounded to `seconds` whatever hangs; a throw is a failure.
function run(main, seconds) {
  setTimeout(() => fail('the check did not end within ' + seconds + ' seconds'), seconds * 1000).unref();
  main().catch((error) => fail(String(error && error.stack || error)));
}

module.exports = { WAIT_MS, fail, openPage, checkClean, pass, run };
