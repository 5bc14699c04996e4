import type { Handle } from '@sveltejs/kit';
import { keepFirstScreenStyles } from '../first-screen';

// Runs once, when the build prerenders the boot document.
export const handle: Handle = ({ event, resolve }) =>
  resolve(event, { transformPageChunk: ({ html }) => keepFirstScreenStyles(html) });
