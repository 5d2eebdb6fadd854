/// <reference types="vite/client" />

declare module 'virtual:third-party-notices' {
  /** The licence notices of the open-source components the page ships, as Markdown. */
  const notices: string;
  export default notices;
}
