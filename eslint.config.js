// ESLint's settings for the web UI, its browser tests and its benchmarks (CTest runs it as
// check.lint): the recommended rules and those the code keeps, ES modules, no unused names and
// no implicit globals. The page's vendored third-party code is left out.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['webui/js/vendor/'] },
  js.configs.recommended,
  {
    languageOptions: { ecmaVersion: 2024, sourceType: 'module' },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'no-unused-vars': ['error', { caughtErrors: 'all' }],
      'no-implicit-globals': 'error',
    },
  },
  { files: ['webui/**/*.js'], languageOptions: { globals: globals.browser } },
  // Tests and benchmarks run in Node and hand functions to the page, which run there.
  { files: ['tests/webui/**/*.js', 'bench/webui/**/*.js'], languageOptions: { globals: { ...globals.node, ...globals.browser } } },
];
