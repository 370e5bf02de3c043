// The window test page. It asks the test app which scenario to play and
// reports what it sees through the "report" command; the app prints every
// report on its standard output, where the test reads it.
// It speaks the host protocol directly, as the page-side host module does.

const listeners = new Map();
window.__tolvaneHost = {
  deliver(event, payload) {
    for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
  },
};

async function send(request) {
  const envelope = await window.webkit.messageHandlers.tolvane.postMessage(JSON.stringify(request));
  if (envelope.ok) return envelope.value;
  throw envelope.error;
}
const invoke = (name, args = {}) => send({ kind: 'invoke', name, args });
const report = (line) => invoke('report', { line });

const scenarios = {
  async idle() {
    // Every size the page is given, as it gets it: a window that is resized
    // and put back shows both. With each, how wide a line of text is in the
    // page's own pixels: a window that zooms its page as a whole keeps it.
    const text = document.createRange();
    text.selectNodeContents(document.getElementById('signup'));
    const textWidth = () => report(`text width ${text.getBoundingClientRect().width}`);
    addEventListener('resize', async () => {
      await report(`size ${innerWidth}x${innerHeight}`);
      await textWidth();
    });
    await report(`ready ${innerWidth}x${innerHeight}`);
    await report(`pixel ratio ${devicePixelRatio}`);
    await textWidth();
  },

  async exit3() {
    await report('exiting');
    await send({ kind: 'exit', code: 3 });
    await report('exit returned');
  },

  async events() {
    const received = [];
    listeners.set('progress-bar-message', new Set([(payload) => received.push(payload)]));
    await invoke('emit_from_worker', { count: 200 });
    await invoke('check_events', { received, received_before_answer: received.length });
  },

  async queries() {
    const answers = {};
    for (const what of ['product_name', 'version', 'window_title', 'window_size', 'scale_factor'])
      answers[what] = await send({ kind: 'query', what });
    await report('queries ' + JSON.stringify(answers));
  },

  async refused() {
    const outcomes = [];
    for (const request of [{ kind: 'set_title', title: 'Hacked' }, { kind: 'set_size', width: 300, height: 200 },
                           { kind: 'open_target', target: 'ftp://files.example' }]) {
      try {
        await send(request);
        outcomes.push('accepted');
      } catch (error) {
        outcomes.push(String(error));
      }
    }
    const opened = window.open('/index.html', '_blank');
    outcomes.push(opened ? 'window opened' : 'no window');
    // Over the size limit by one, in UTF-16 units and in UTF-8 bytes alike.
    const oversized = JSON.stringify({ kind: 'invoke', name: 'report', args: { line: 'x'.repeat(1 << 20) } });
    try {
      await send(JSON.parse(oversized));
      outcomes.push('accepted');
    } catch (error) {
      outcomes.push(String(error));
    }
    // Content from any other origin never gets near the bridge, not even in
    // a frame of our own page.
    const frame = document.createElement('iframe');
    frame.src = 'data:text/html,<script>window.webkit.messageHandlers.tolvane.postMessage(' +
      'JSON.stringify({kind:"invoke",name:"report",args:{line:"foreign frame got in"}}))</script>';
    document.body.append(frame);
    await new Promise((resolve) => setTimeout(resolve, 1500));
    await report('refused ' + JSON.stringify(outcomes));
  },

  async fetches() {
    const notes = await fetch('/notes/read%20me%20%C3%BC.txt');
    const missing = await fetch('/missing.txt');
    await report('fetches ' + JSON.stringify({
      origin: location.origin,
      notes: [notes.status, notes.headers.get('Content-Type'), await notes.text()],
      missing: missing.status,
    }));
  },

  async drop() {
    for (const event of ['drag-enter', 'drag-drop', 'drag-leave'])
      listeners.set(event, new Set([(payload) => {
        report(`drag ${event} ${payload}`);
        if (event === 'drag-drop') setTimeout(() => report('still at ' + location.href), 1500);
      }]));
    await report('ready');
  },

  // The host watches the first paint through a channel of its own, which
  // a page that is not watched does not have.
  async first_paint() {
    await report(`watched ${window.webkit.messageHandlers.tolvane_first_paint !== undefined}`);
  },

  async link() {
    document.getElementById('signup').addEventListener('click', () => {
      report('clicked');
      setTimeout(() => report('still at ' + location.href), 1500);
    });
    await report('ready');
  },
};

const scenario = await invoke('scenario');
await scenarios[scenario]();
