// Touch and mouse input through the DevTools protocol, each event stamped with a time of its
// own clock: a double tap or a flick reads the same however busy the machine is.
const CTRL = 2;

export async function input_for(page) {
  const cdp = await page.context().newCDPSession(page);
  let clock = Date.now() / 1000;
  const later = (ms) => {
    clock += ms / 1000;
  };
  const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', {
    type, timestamp: clock, touchPoints: points.map(([x, y], id) => ({ x, y, id })),
  });
  const mouse = (type, [x, y], extra = {}) => cdp.send('Input.dispatchMouseEvent', {
    type, x, y, timestamp: clock, button: 'left', ...extra,
  });
  // Paths of several fingers, moved together in steps.
  async function fingers(starts, ends, { steps = 8, ms = 240 } = {}) {
    await touch('touchStart', starts);
    for (let i = 1; i <= steps; i += 1) {
      later(ms / steps);
      await touch('touchMove', starts.map(([x, y], f) => [x + ((ends[f][0] - x) * i) / steps, y + ((ends[f][1] - y) * i) / steps]));
    }
    later(16);
    await touch('touchEnd', []);
    later(500); // the next gesture is no second tap of this one
  }
  return {
    swipe: (from, to, options) => fingers([from], [to], options),
    pinch: ([x, y], from_gap, to_gap) => fingers(
      [[x - from_gap / 2, y], [x + from_gap / 2, y]], [[x - to_gap / 2, y], [x + to_gap / 2, y]]),
    async double_tap([x, y]) {
      for (const gap of [120, 500]) {
        await touch('touchStart', [[x, y]]);
        later(60);
        await touch('touchEnd', []);
        later(gap);
      }
    },
    async double_click(at) {
      for (const clickCount of [1, 2]) {
        await mouse('mousePressed', at, { buttons: 1, clickCount });
        later(50);
        await mouse('mouseReleased', at, { buttons: 0, clickCount });
        later(100);
      }
      later(400);
    },
    async drag(from, to, { steps = 8, ms = 300 } = {}) {
      await mouse('mouseMoved', from, { buttons: 0 });
      await mouse('mousePressed', from, { buttons: 1, clickCount: 1 });
      for (let i = 1; i <= steps; i += 1) {
        later(ms / steps);
        await mouse('mouseMoved', [from[0] + ((to[0] - from[0]) * i) / steps, from[1] + ((to[1] - from[1]) * i) / steps], { buttons: 1 });
      }
      await mouse('mouseReleased', to, { buttons: 0, clickCount: 1 });
      later(500);
    },
    async wheel(at, deltaY, { ctrl = false } = {}) {
      await mouse('mouseWheel', at, { deltaX: 0, deltaY, modifiers: ctrl ? CTRL : 0, button: 'none' });
      later(50);
    },
    close: () => cdp.detach(),
  };
}
