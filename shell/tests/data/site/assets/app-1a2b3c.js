document.getElementById("app").textContent = "Pellacor test page";
