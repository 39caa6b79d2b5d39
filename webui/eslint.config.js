// The page's lint rules: ESLint's and typescript-eslint's recommended sets, the rules of hooks, every effect
// with a dependency list, the page's structure (what each folder may import) and no import cycle.

import js from "@eslint/js";
import importPlugin from "eslint-plugin-import";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import { readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import tseslint from "typescript-eslint";

const here = fileURLToPath(new URL(".", import.meta.url));

// src/ holds the shell (app/ and the entry files beside it), the shared layers (bridge/ for the native side,
// ui/ for shared parts, over bridge/), the tests' shared helpers (test/), the global styles, and one folder per
// feature: every other folder is a feature, so a new one is held to the rules from its first file.
const shared = ["app", "bridge", "ui", "test", "styles"];
const features = readdirSync(`${here}src`, { withFileTypes: true })
  .filter((entry) => entry.isDirectory() && !shared.includes(entry.name))
  .map((entry) => entry.name);

// What each part may import from src/; tests may also use the tests' shared helpers.
function zones(tests) {
  const helpers = tests ? ["./test"] : [];
  return [
    ...features.map((feature) => ({
      target: `./src/${feature}`,
      from: "./src",
      except: [`./${feature}`, "./bridge", "./ui", ...helpers],
      message: "A feature imports only bridge/, ui/ and its own folder: move what it shares to ui/ or bridge/.",
    })),
    {
      target: "./src/ui",
      from: "./src",
      except: ["./ui", "./bridge", ...helpers],
      message: "ui/ imports only ui/ and bridge/.",
    },
    {
      target: "./src/bridge",
      from: "./src",
      except: ["./bridge", ...helpers],
      message: "bridge/ imports only bridge/.",
    },
    {
      target: "./src/test",
      from: "./src",
      except: ["./test", "./bridge"],
      message: "The tests' shared helpers import only test/ and bridge/.",
    },
  ];
}

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**", "screenshots/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { "react-hooks": reactHooks, import: importPlugin },
    settings: {
      "import/resolver": { node: { extensions: [".ts", ".tsx", ".js", ".mjs", ".json"] } },
      "import/parsers": { "@typescript-eslint/parser": [".ts", ".tsx"] },
      // Packages are not read for cycles: the rules are about the page's own modules, and lucide's thousand
      // icon modules alone take seconds.
      "import/ignore": ["node_modules"],
    },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      "no-restricted-syntax": [
        "error",
        {
          selector: "CallExpression[callee.name=/^use(Layout)?Effect$/][arguments.length<2]",
          message: "Give the effect its dependency list.",
        },
      ],
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
      // An import the rules cannot resolve would pass them unseen.
      "import/no-unresolved": "error",
      "import/no-restricted-paths": ["error", { basePath: here, zones: zones(false) }],
      "import/no-cycle": ["error", { ignoreExternal: true }],
    },
  },
  {
    files: ["src/**/*.test.{ts,tsx}", "src/test/**"],
    rules: { "import/no-restricted-paths": ["error", { basePath: here, zones: zones(true) }] },
  },
  {
    // The browser test runners and their fake native side.
    files: ["**/*.{js,mjs}"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    // Read as text by the runners and called in the page: the file is one function expression.
    files: ["**/fakeNative.js"],
    rules: { "@typescript-eslint/no-unused-expressions": "off" },
  },
);
