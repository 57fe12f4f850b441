// QR codes drawn by the shell (SVG text).

import { invoke } from './bridge';

export function qrSvg(text: string): Promise<string> {
  return invoke<string>('qr_svg', { text });
}
