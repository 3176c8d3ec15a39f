import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
// Loaded on every page so native deliveries always find their endpoint.
import "../../bridge";
import "../../ui/styles.css";
import { MainPage } from "./MainPage";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <MainPage />
  </StrictMode>,
);
