// The application's identity and its maker's contact points, in one place.

export const PRODUCT_NAME = 'MORVEK';

export const MAKER = {
  name: 'MORVEK',
  website: 'https://morvek.example',
  supportEmail: 'support@morvek.example',
} as const;
