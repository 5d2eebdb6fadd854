export function version() {
  return "1.0.3";
}
