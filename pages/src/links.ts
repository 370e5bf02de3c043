/** The maker's account sign-up page, linked from the complete page. */
export const SIGNUP_URL = 'https://www.tolvane.com/signup';
