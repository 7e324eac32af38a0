// A QR code of a text as inline SVG markup: error correction M, the smallest
// symbol that holds the text, 4-pixel cells and a 4-cell margin, scaling with
// its box. The generator ships beside the page (vendor/qrcode.js) and is
// loaded on the first code drawn; without it, or for a text too long for
// any symbol, there is no code (null).

const CELL_PX = 4;
const MARGIN_PX = 4 * CELL_PX;

let generator = null; // the import, once asked for

function loadGenerator() {
  if (!generator) {
    generator = import('./vendor/qrcode.js').then((module) => module.qrcode ?? module.default);
    generator.catch(() => {
      generator = null; // a later drawing tries again
    });
  }
  return generator;
}

// The generator takes one character per byte: the text's UTF-8 bytes.
function byteString(text) {
  return String.fromCharCode(...new TextEncoder().encode(String(text)));
}

export async function qrCodeSvg(text) {
  try {
    const qrcode = await loadGenerator();
    const code = qrcode(0, 'M');
    code.addData(byteString(text));
    code.make(); // throws (a string) when the text does not fit
    return code.createSvgTag({ cellSize: CELL_PX, margin: MARGIN_PX, scalable: true });
  } catch {
    return null;
  }
}
