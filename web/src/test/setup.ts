// Runs in every test worker before any test file. The daily run counts group
// by the local date, so every run must see the same zone with a DST rule;
// the config sets TZ too, this catches a worker that started without it.
process.env.TZ = "Europe/Berlin";
if (new Date(Date.UTC(2024, 0, 1, 12)).getHours() !== 13) {
  throw new Error("page tests need TZ=Europe/Berlin before any date is made");
}

// jsdom has no media queries; the toaster and the theme ask for the system
// scheme. A test that needs a scheme stubs matchMedia itself.
if (typeof window !== "undefined" && typeof window.matchMedia !== "function") {
  window.matchMedia = (query: string): MediaQueryList =>
    ({
      matches: false,
      media: query,
      onchange: null,
      addEventListener: () => {},
      removeEventListener: () => {},
      addListener: () => {},
      removeListener: () => {},
      dispatchEvent: () => false,
    }) as MediaQueryList;
}
