// The attributes that make an element the box of a modal dialog named `label`:
// spread them on the box, beside its own class and bindings.
export function modalDialog(label: string) {
  return { role: 'dialog', 'aria-modal': 'true', 'aria-label': label } as const;
}
