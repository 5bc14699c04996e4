import { readFile } from 'node:fs/promises';
import type { Plugin } from 'vite';

// lucide's icon component works out every icon's attributes and child
// elements when it mounts, through derived state and an element per child;
// with a few dozen icons on the first screen that is a good part of the time
// before the first frame and of the page's memory. Each icon file of the
// package is compiled here instead as a component of its own whose drawing
// is static markup, from the same icon data and with the same attributes
// and class names. The views set no more than these props on an icon:
// `size`, `color`, `strokeWidth`, `fill`, `class`, `role` and `aria-label`;
// any other is dropped. Views import lucide's icons as usual
// (`@lucide/svelte/icons/<name>` or the package index); this plugin serves the
// page build and Vitest alike, and a unit test draws icons both ways and
// compares the markup, so an update of lucide that changes its drawing fails.
const ICON_FILE = /\/@lucide\/svelte\/dist\/icons\/[a-z0-9-]+\.svelte$/;

type IconData = {
  name: string;
  size?: number;
  aliases?: string[];
  node: [string, Record<string, string>][];
};

// Svelte markup: a brace would open an expression.
const escapeAttribute = (value: string) =>
  value.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/\{/g, '&#123;');

/** The icon data an icon file of the package declares. */
export function iconData(file: string, source: string): IconData {
  const data = /__iconData = (\{.*?\});\n/s.exec(source);
  if (!data) throw new Error(`${file}: no icon data found`);
  return JSON.parse(data[1]) as IconData;
}

function iconComponent(icon: IconData): string {
  const box = icon.size ?? 24;
  const classes = [
    'lucide',
    `lucide-${icon.name}`,
    ...(icon.aliases ?? []).filter((alias) => alias.trim() !== '').map((alias) => `lucide-${alias}`),
    'lucide-icon'
  ].join(' ');
  const children = icon.node
    .map(
      ([tag, attributes]) =>
        `<${tag} ${Object.entries(attributes)
          .map(([name, value]) => `${name}="${escapeAttribute(String(value))}"`)
          .join(' ')} />`
    )
    .join('');
  return `<script>
  let {
    size = 24,
    color = 'currentColor',
    strokeWidth = 2,
    fill = 'none',
    class: className = undefined,
    role = undefined,
    'aria-label': label = undefined
  } = $props();
</script>
<svg xmlns="http://www.w3.org/2000/svg" width={size} height={size} viewBox="0 0 ${box} ${box}" {fill} stroke={color} stroke-width={strokeWidth} stroke-linecap="round" stroke-linejoin="round" class={['${classes}', className]} {role} aria-label={label} aria-hidden={role == null && label == null ? 'true' : undefined}>${children}</svg>
`;
}

export function lightIcons(): Plugin {
  return {
    name: 'duzoza-light-icons',
    enforce: 'pre',
    async load(id) {
      if (id.includes('?') || !ICON_FILE.test(id)) return null;
      return iconComponent(iconData(id, await readFile(id, 'utf8')));
    }
  };
}
