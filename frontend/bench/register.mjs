// Lets plain Node run the page's TypeScript modules for benchmarks: extensionless
// relative imports resolve to .ts files, which are transpiled (types stripped) on load.
import { register } from 'node:module';

register('./ts-loader.mjs', import.meta.url);
