import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
// Loaded on every page so native deliveries always find their endpoint.
import "../../bridge";
import { MinimalIndicator } from "./MinimalIndicator";
import "./minimal-indicator.css";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <MinimalIndicator />
  </StrictMode>,
);
