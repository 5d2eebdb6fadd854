export const answer = 42;
document.getElementById("root").textContent = "fixture";
