import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
// Loaded on every page so native deliveries always find their endpoint.
import "../../bridge";
import "../../ui/styles.css";
import "./prompt.css";
import { PromptPage } from "./PromptPage";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <PromptPage />
  </StrictMode>,
);
