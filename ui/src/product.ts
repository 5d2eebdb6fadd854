// The application's identity and its maker's contact points, in one place.

export const PRODUCT_NAME = 'MORVEK';

export const MAKER = {
  name: 'MORVEK',
  website: 'https://morvek.example',
  supportEmail: 'support@morvek.example',
} as const;

/** The version the application declares, shown until the shell reports its own. */
export const APP_VERSION = '1.0.3';
