import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// The page is served from an archive under the web view's resource root, so every URL in the build output is
// relative. The build tree chooses the output folder (vite build --outDir).
export default defineConfig({
  base: "./",
  plugins: [react()],
  build: {
    target: "es2020",
    assetsDir: "assets",
    // Fonts and other assets stay files: the content security policy allows data: URLs for images only.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
  },
});
