// Tool marks. The makers' own logos are not shipped: every tool shows its initial
// badge until a monochrome mark is added here, keyed by the registry's icon name.
export const toolLogos: Readonly<Record<string, string>> = {};
