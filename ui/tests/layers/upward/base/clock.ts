// The lowest folder reaching up into a store: the layering check must refuse it.
import { appName } from '../stores/app';

export const clockLabel = `${appName} clock`;
