// The key of each section's name, which the frame gives the views it draws: the
// section table with the views' own code lives above them.
import { createContext } from 'svelte';
import type { TextKey } from '$lib/i18n/en';
import type { SectionId } from '$lib/stores/ui.svelte';

export const [sectionLabelKey, provideSectionLabelKeys] = createContext<(id: SectionId) => TextKey>();
