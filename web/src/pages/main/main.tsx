import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
// Loaded on every page so native deliveries always find their endpoint.
import "../../bridge";
import "../base.css";
import { App } from "./App";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
