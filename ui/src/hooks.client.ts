import type { HandleClientError } from '@sveltejs/kit';

// An unexpected failure goes to the console as the error object itself.
export const handleError: HandleClientError = ({ error }) => {
  console.error(error);
};
